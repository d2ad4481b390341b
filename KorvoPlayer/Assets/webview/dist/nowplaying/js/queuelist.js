// The queue tab's list. A queue can be the whole library, so only the rows in and near the
// panel's view exist in the page; the list keeps the height of all of them, so the scroll bar
// and the scroll position are those of the full list.
import { formatTime, el } from "./format.js";

const spareRows = 12;      // made above and below the view, so a scroll shows no gap
const hiddenRows = 40;     // made around the current entry while the tab is hidden
const assumedHeight = 50;  // until a row could be measured

export class QueueList {
  constructor(panel, list) {
    this.panel = panel;
    this.list = list;
    this.items = [];
    this.current = -1;
    this.rowHeight = 0;
    this.rows = new Map(); // queue position -> its row
    this.revealPending = false;
    panel.addEventListener("scroll", () => this.update(), { passive: true });
    new ResizeObserver(() => this.update()).observe(panel);
  }

  show(items, current) {
    // Only what a row shows: the pushed entries (paths, cover keys) can then be let go, which is
    // most of what a library-sized queue costs the page.
    this.items = items.map((i) => ({ index: i.index, title: i.title, artist: i.artist, duration: i.duration }));
    this.current = current;
    for (const row of this.rows.values()) row.remove();
    this.rows.clear();
    this.revealPending = true;
    this.update();
  }

  // Called on scrolls, resizes and when the tab is shown.
  update() {
    const count = this.items.length;
    const visible = this.panel.clientHeight > 0;
    if (visible && this.rowHeight === 0 && count > 0) this.measure();
    const height = this.rowHeight || assumedHeight;
    this.list.style.height = `${count * height}px`;

    let first, last;
    if (!visible) {
      first = Math.max(0, this.current - hiddenRows / 2);
      last = Math.min(count, first + hiddenRows);
    } else {
      if (this.revealPending) this.reveal(height);
      const top = this.panel.scrollTop - this.listTop();
      first = Math.max(0, Math.floor(top / height) - spareRows);
      last = Math.min(count, Math.ceil((top + this.panel.clientHeight) / height) + spareRows);
    }
    for (const [index, row] of this.rows)
      if (index < first || index >= last) { row.remove(); this.rows.delete(index); }
    // The rows kept are one run in queue order; new ones go before or after it, so the list's
    // children stay in queue order.
    const keptFrom = this.rows.size > 0 ? Math.min(...this.rows.keys()) : count;
    const kept = this.rows.get(keptFrom) ?? null;
    for (let i = first; i < last; i++) {
      if (this.rows.has(i)) continue;
      const row = this.row(this.items[i]);
      row.style.top = `${i * height}px`;
      this.rows.set(i, row);
      if (i < keptFrom) this.list.insertBefore(row, kept);
      else this.list.appendChild(row);
    }
  }

  measure() {
    const probe = this.row(this.items[0]);
    probe.style.visibility = "hidden";
    this.list.appendChild(probe);
    this.rowHeight = probe.offsetHeight;
    probe.remove();
    if (this.rowHeight > 0) {
      for (const [index, row] of this.rows) row.style.top = `${index * this.rowHeight}px`;
    }
  }

  // The list's top inside the panel's scrolled content.
  listTop() {
    return this.list.getBoundingClientRect().top - this.panel.getBoundingClientRect().top + this.panel.scrollTop;
  }

  // The current entry scrolled into view, by the least scroll that shows it.
  reveal(height) {
    this.revealPending = false;
    if (this.current < 0 || this.current >= this.items.length) return;
    const top = this.listTop() + this.current * height;
    const view = this.panel.clientHeight;
    if (top < this.panel.scrollTop) this.panel.scrollTop = top;
    else if (top + height > this.panel.scrollTop + view) this.panel.scrollTop = top + height - view;
  }

  row(item) {
    const li = document.createElement("li");
    li.dataset.index = item.index;
    if (item.index === this.current) li.className = "current";
    const text = el("span", "q-text");
    text.append(el("span", "q-title", item.title || ""), el("span", "q-artist", item.artist || ""));
    li.append(el("span", "q-index", item.index + 1), text, el("span", "q-time", item.duration > 0 ? formatTime(item.duration) : ""));
    return li;
  }
}
