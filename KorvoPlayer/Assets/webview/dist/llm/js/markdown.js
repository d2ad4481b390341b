// The assistant's replies in the few Markdown forms models use: headings, paragraphs, bullet and
// numbered lists, fenced code, inline code, bold and italic. The text becomes a tree of plain
// nodes ({ tag, text } or { tag, children }) and then DOM nodes built one by one: nothing of the
// reply is ever parsed as HTML.

const INLINE = /(`[^`\n]+`)|(\*\*[^*\n]+\*\*|__[^_\n]+__)|(\*[^*\s][^*\n]*\*|_[^_\s][^_\n]*_)/g;

export function parseInline(text) {
  const out = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > last) out.push({ tag: "#text", text: text.slice(last, m.index) });
    if (m[1]) out.push({ tag: "code", text: m[1].slice(1, -1) });
    else if (m[2]) out.push({ tag: "strong", children: parseInline(m[2].slice(2, -2)) });
    else out.push({ tag: "em", children: parseInline(m[3].slice(1, -1)) });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ tag: "#text", text: text.slice(last) });
  return out;
}

export function parseMarkdown(text) {
  const lines = String(text ?? "").replace(/\r\n?/g, "\n").split("\n");
  const blocks = [];
  let paragraph = [];
  let list = null;
  const endParagraph = () => {
    if (paragraph.length) blocks.push({ tag: "p", children: parseInline(paragraph.join(" ")) });
    paragraph = [];
  };
  const endList = () => {
    if (list) blocks.push(list);
    list = null;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = line.match(/^\s*(```|~~~)/);
    if (fence) {
      endParagraph();
      endList();
      const code = [];
      for (i++; i < lines.length && !lines[i].trimStart().startsWith(fence[1]); i++) code.push(lines[i]);
      blocks.push({ tag: "pre", children: [{ tag: "code", text: code.join("\n") }] });
      continue;
    }
    const heading = line.match(/^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$/);
    const bullet = line.match(/^\s*[-*+]\s+(.*)$/);
    const numbered = line.match(/^\s*\d{1,9}[.)]\s+(.*)$/);
    if (heading) {
      endParagraph();
      endList();
      blocks.push({ tag: "h" + Math.min(heading[1].length + 2, 6), children: parseInline(heading[2]) });
    } else if (bullet || numbered) {
      endParagraph();
      const tag = bullet ? "ul" : "ol";
      if (!list || list.tag !== tag) {
        endList();
        list = { tag, children: [] };
      }
      list.children.push({ tag: "li", children: parseInline((bullet || numbered)[1]) });
    } else if (!line.trim()) {
      endParagraph();
      endList();
    } else if (list && /^\s{2,}\S/.test(line)) {
      // A wrapped list item goes on in its item.
      list.children[list.children.length - 1].children.push({ tag: "#text", text: " " }, ...parseInline(line.trim()));
    } else {
      endList();
      paragraph.push(line.trim());
    }
  }
  endParagraph();
  endList();
  return blocks;
}

export function toDom(nodes, doc = document) {
  const fragment = doc.createDocumentFragment();
  for (const n of nodes) {
    if (n.tag === "#text") {
      fragment.append(doc.createTextNode(n.text));
      continue;
    }
    const node = doc.createElement(n.tag);
    if (n.text !== undefined) node.textContent = n.text;
    if (n.children) node.append(toDom(n.children, doc));
    fragment.append(node);
  }
  return fragment;
}

export function renderMarkdown(text, doc = document) {
  return toDom(parseMarkdown(text), doc);
}
