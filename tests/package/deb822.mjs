// Debian's control-file form (the control fields, the copyright file): "Field: value" lines,
// a line that starts with a blank continuing the field before it.

/** One paragraph's fields, continuation lines joined with line breaks. */
export function fieldsOf(text) {
  const fields = {};
  let last = null;
  for (const line of text.split("\n")) {
    if (/^\s/.test(line) && last) fields[last] += `\n${line.trim()}`;
    else if (line.includes(":")) {
      last = line.slice(0, line.indexOf(":"));
      fields[last] = line.slice(line.indexOf(":") + 1).trim();
    }
  }
  return fields;
}

/** Every paragraph's fields; paragraphs are separated by blank lines. */
export const paragraphsOf = (text) =>
  text
    .split(/\n\s*\n/)
    .filter((block) => block.trim())
    .map(fieldsOf);
