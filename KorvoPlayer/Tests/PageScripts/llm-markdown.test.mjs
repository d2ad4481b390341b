// The assistant page's Markdown of replies, as the forms models write them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { parseMarkdown } from "../../Assets/webview/dist/llm/js/markdown.js";

// A compact text form of the tree: tag(children) or tag"text".
const show = (nodes) =>
  nodes.map((n) => (n.tag === "#text" ? JSON.stringify(n.text) : n.tag + (n.text !== undefined ? JSON.stringify(n.text) : "(" + show(n.children) + ")"))).join(" ");

const cases = [
  ["bold and italic", "a **bold** and *soft* word", 'p("a " strong("bold") " and " em("soft") " word")'],
  ["bullets", "- one\n- two\n* three", 'ul(li("one") li("two") li("three"))'],
  ["numbers then prose", "1. first\n2) second\n\nafter", 'ol(li("first") li("second")) p("after")'],
  ["heading", "## Picks for tonight", 'h4("Picks for tonight")'],
  ["fenced code keeps its text", "```json\n{\"a\": \"**no**\"}\n```", 'pre(code"{\\"a\\": \\"**no**\\"}")'],
  ["inline code is not emphasis", "use `a*b*c` here", 'p("use " code"a*b*c" " here")'],
  ["lines of a paragraph join", "one\ntwo", 'p("one two")'],
  ["wrapped item", "- a long\n  item", 'ul(li("a long" " " "item"))'],
  ["markup stays text", "<img src=x onerror=alert(1)>", 'p("<img src=x onerror=alert(1)>")'],
  ["an unclosed fence runs to the end", "```\ncode", 'pre(code"code")'],
  ["empty", "", ""],
];

for (const [name, input, expected] of cases)
  test(name, () => assert.equal(show(parseMarkdown(input)), expected));
