"""How the text report fits its width. Pure but for output_width, which
asks the terminal.

- On a terminal the width is the terminal's, taken as at least
  TERMINAL_MIN_WIDTH; off one (a file, a pipe) it is FILE_WIDTH.
- A line of prose longer than the width wraps at word boundaries, its
  continuation lines indented by HANGING_INDENT.
- A table too wide shortens the names of routines and peers by short_name,
  with a legend line under it; if it is still too wide, it splits into blocks
  of columns, each repeating the leading columns up to the first one that
  holds a name; a column wider than a block can hold wraps inside its cells.
The JSON, the CSV and the Markdown keep every name whole."""
import re
import shutil
import textwrap

TERMINAL_MIN_WIDTH = 80
FILE_WIDTH = 100
HANGING_INDENT = "  "
GAP = "  "  # between two columns
NARROWEST = 8  # a column is never wrapped narrower than this
# Sizes and other figures keep their unit on their line: "16 MiB", "3085.0 MHz".
UNIT = re.compile(r"(\d) (B|KiB|MiB|GiB|MHz|s|min)\b")
NO_BREAK = "\u00a0"  # a space textwrap does not break at


def output_width(stream):
    """The columns `stream` has: the terminal's (at least TERMINAL_MIN_WIDTH), or FILE_WIDTH."""
    try:
        on_terminal = stream.isatty()
    except (AttributeError, ValueError):
        on_terminal = False
    if not on_terminal:
        return FILE_WIDTH
    return max(TERMINAL_MIN_WIDTH, shutil.get_terminal_size((FILE_WIDTH, 24)).columns)


def wrap(line, width):
    """One line of prose as lines of at most `width` columns. Names keep
    their hyphens; only a word longer than a whole line is broken."""
    if len(line) <= width:
        return [line]
    lead = line[:len(line) - len(line.lstrip())]
    joined = UNIT.sub(lambda match: match.group(1) + NO_BREAK + match.group(2), line)
    lines = textwrap.wrap(joined, width, initial_indent=lead, subsequent_indent=lead + HANGING_INDENT,
                          break_on_hyphens=False) or [line[:width]]
    return [part.replace(NO_BREAK, " ") for part in lines]


def wrap_text(text, width):
    """Every line of `text` wrapped to `width`; lines that fit stay as they are."""
    return "\n".join(part for line in text.split("\n") for part in wrap(line, width))


# ---------------------------------------------------------------- names


def split_routine(name):
    """(driver, kernel) of "driver<kernel>", or None for a routine without one."""
    match = re.fullmatch(r"(.+)<(.+)>", name)
    return match.groups() if match else None


def short_name(name):
    """The short form of a routine's or a peer's name: "4loop<Mx86>" for
    mpopcnt_array_4loop<MPopcnt_Mx86>, "hak" for mpopcnt_array_hak,
    "avx2-lookup" for peer:avx2-lookup."""
    if name.startswith("peer:"):
        return name[len("peer:"):]
    parts = split_routine(name)
    if parts is None:
        return name.rsplit("_", 1)[-1]
    return f"{parts[0].rsplit('_', 1)[-1]}<{parts[1].rsplit('_', 1)[-1]}>"


def shortened(names):
    """{name: short name} for `names`, leaving whole every name whose short
    form another name shares, so that no two rows read alike."""
    forms = {}
    for name in names:
        forms.setdefault(short_name(name), []).append(name)
    return {name: form for form, owners in forms.items() if len(owners) == 1 for name in owners if form != name}


KEPT = "the JSON, CSV and Markdown keep them whole"  # a run's outputs; --diff and --summary name their own


def legend(mapping, kept=KEPT):
    """The line under a table whose names were shortened: the rule by an
    example of each kind, a routine with a kernel and a peer, or by any one
    name where neither kind was shortened (mpopcnt_array_hak alone); then
    `kept`, where the names are whole."""
    def longest(names):
        return max(names, key=lambda name: (len(name), name), default=None)

    kinds = (split_routine, lambda name: name.startswith("peer:"))
    chosen = [longest(name for name in mapping if wanted(name)) for wanted in kinds]
    chosen = [name for name in chosen if name] or [longest(mapping)]
    examples = [f"{mapping[name]} is {name}" for name in chosen]
    return f"names shortened: {', '.join(examples)}, and so on ({kept})"


# ---------------------------------------------------------------- tables


def natural_widths(headings, rows):
    return [max(len(str(cell)) for cell in column) for column in zip(headings, *rows)]


def fitted_widths(widths, width):
    """The columns' widths narrowed, widest first, until the line fits `width`
    or every column is down to NARROWEST."""
    widths = list(widths)
    while sum(widths) + len(GAP) * (len(widths) - 1) > width:
        widest = max(range(len(widths)), key=lambda index: widths[index])
        excess = sum(widths) + len(GAP) * (len(widths) - 1) - width
        narrowed = max(NARROWEST, widths[widest] - excess)
        if narrowed >= widths[widest]:
            break
        widths[widest] = narrowed
    return widths


def cell_lines(cell, width):
    text = str(cell)
    return [text] if len(text) <= width else textwrap.wrap(text, width, break_on_hyphens=False) or [text]


def render(headings, rows, width=None):
    """The table as lines: headings, a rule, the rows; with `width`, columns
    too wide for it wrap inside their cells."""
    widths = natural_widths(headings, rows)
    if width is not None:
        widths = fitted_widths(widths, width)
    lines = []
    for index, row in enumerate([headings, *rows]):
        cells = [cell_lines(cell, column) for cell, column in zip(row, widths)]
        for depth in range(max(len(parts) for parts in cells)):
            texts = [parts[depth] if depth < len(parts) else "" for parts in cells]
            lines.append(GAP.join(text.ljust(column) for text, column in zip(texts, widths)).rstrip())
        if index == 0:
            lines.append(GAP.join("-" * column for column in widths))
    return lines


def too_wide(lines, width):
    return any(len(line) > width for line in lines)


def key_columns(rows, names):
    """How many leading columns each block repeats: up to the first that holds a name, or one."""
    for index, column in enumerate(zip(*rows)):
        if any(name_in(cell, names) for cell in column):
            return index + 1
    return 1


def blocks(headings, rows, width, key):
    """The other columns' indexes in groups that fit beside the key columns:
    as few as filling each in turn gives, with as even a count of columns
    as still fits; a column that fits nowhere has a group of its own."""
    widths = natural_widths(headings, rows)

    def fits(group):
        return sum(widths[:key]) + sum(widths[i] for i in group) + len(GAP) * (key + len(group) - 1) <= width

    greedy = []
    for index in range(key, len(headings)):
        if greedy and fits(greedy[-1] + [index]):
            greedy[-1].append(index)
        else:
            greedy.append([index])
    others, count = list(range(key, len(headings))), len(greedy)
    sizes = [len(others) // count + (index < len(others) % count) for index in range(count)] if count else []
    even = [others[sum(sizes[:index]):sum(sizes[:index + 1])] for index in range(count)]
    return even if all(fits(group) for group in even) else greedy


def name_in(cell, names):
    """The name a cell shows: the whole cell, or its part before a mark in
    brackets ("peer:avx2-lookup (tie)"); None for a cell without one."""
    if not isinstance(cell, str):
        return None
    head, mark, _ = cell.partition(" (")
    return cell if cell in names else head if mark and head in names else None


def short_cell(cell, names, mapping):
    name = name_in(cell, names)
    return mapping[name] + cell[len(name):] if name in mapping else cell


def table(headings, rows, width, names=(), kept=KEPT):
    """The table as lines that fit `width`: whole when it fits; else with the
    names in `names` shortened and a legend under it; else also in blocks of
    columns, one after another with a blank line between."""
    lines = render(headings, rows)
    if not too_wide(lines, width):
        return lines
    names = set(names)
    mapping = shortened({name_in(cell, names) for row in rows for cell in row} - {None})
    rows = [tuple(short_cell(cell, names, mapping) for cell in row) for row in rows]
    notes = wrap(legend(mapping, kept), width) if mapping else []
    lines = render(headings, rows)
    if not too_wide(lines, width):
        return lines + notes
    key = key_columns(rows, set(mapping.values()) | set(names))
    lines = []
    for group in blocks(headings, rows, width, key) or [[]]:
        columns = list(range(key)) + group
        if lines:
            lines.append("")
        lines += render([headings[i] for i in columns], [[row[i] for i in columns] for row in rows], width)
    return lines + notes
