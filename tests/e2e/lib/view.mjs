// What a window shows and how a test reaches it: controls that a person can see and hit, and
// clicks by a control's text, the way a person finds it.

/**
 * The controls under `scope` (all its matches) whose centre shows something else, with what it
 * shows; controls not drawn at all are left out. With `scroll`, a control inside a scrolling box
 * of the scope is first scrolled into that box's view (it is reachable by scrolling). With
 * `whole`, the middles of the control's four edges (2 px inside, clear of rounded corners) must
 * show it too: a control half cut by the window or by a scrolling box is missed.
 */
export const unreachable = (program, scope, controls, { scroll = false, whole = false } = {}) =>
  program.page(
    async (_b, scopeSelector, controlSelector, scrollInside, wholly) => {
      for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      const name = (el) =>
        el
          ? `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? `.${el.className.trim().split(/\s+/).join(".")}` : ""}` +
            `"${(el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "").trim().slice(0, 30)}"`
          : "nothing";
      const scrollsInside = (el, root) => {
        for (let at = el.parentElement; at && at !== root.parentElement; at = at.parentElement)
          if (/(auto|scroll)/.test(getComputedStyle(at).overflowY)) return true;
        return false;
      };
      const misses = [];
      const roots = [...document.querySelectorAll(scopeSelector)];
      if (roots.length === 0) return [`nothing matches ${scopeSelector}`];
      for (const root of roots) {
        const targets = root.matches(controlSelector) ? [root] : [];
        targets.push(...root.querySelectorAll(controlSelector));
        for (const el of targets) {
          if (scrollInside && el !== root && scrollsInside(el, root)) el.scrollIntoView({ block: "nearest", inline: "nearest" });
          const r = el.getBoundingClientRect();
          if (r.width === 0 && r.height === 0) continue;
          const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
          const points = [[x, y]];
          if (wholly && el !== root) points.push([x, r.top + 2], [x, r.bottom - 2], [r.left + 2, y], [r.right - 2, y]);
          for (const [x, y] of points) {
            const hit = document.elementFromPoint(x, y);
            if (!hit || !(hit === el || el.contains(hit))) {
              misses.push(`${name(el)} at ${Math.round(x)},${Math.round(y)} shows ${name(hit)}`);
              break;
            }
          }
        }
      }
      return misses;
    },
    scope,
    controls,
    scroll,
    whole,
  );

/** Clicks, in the page, the first enabled element of `selector` whose text or name is `text`. */
export async function clickText(program, selector, text) {
  let seen;
  await program
    .until(
      async () => {
        seen = await program.page(
          async (_b, css, wanted) => {
            // A button's own text is its first part (a count or a note may follow it).
            const all = [...document.querySelectorAll(css)];
            const el = all.find(
              (b) =>
                !b.disabled &&
                (b.getAttribute("aria-label") === wanted || b.textContent.trim() === wanted || b.firstChild?.textContent.trim() === wanted),
            );
            el?.click();
            return el ? true : all.map((b) => `${b.disabled ? "(disabled) " : ""}${b.getAttribute("aria-label") ?? b.textContent.trim()}`);
          },
          selector,
          text,
        );
        return seen === true;
      },
      `${selector} "${text}"`,
    )
    .catch((error) => {
      throw new Error(`${error.message}; seen: ${JSON.stringify(seen)}`);
    });
}
