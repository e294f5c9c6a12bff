"""One run's report as text and as Markdown: its lines and tables laid out,
the text fitting its width."""
from . import layout
from .report import head_lines, machine_line
from .report_tables import sections, trailing_lines
from .words import answer_line, decisions_line, undecided_lines, verdict_line


def markdown_escape(text):
    return str(text).replace("|", "\\|").replace("<", "\\<")


def markdown_table(headings, rows):
    lines = ["| " + " | ".join(markdown_escape(h) for h in headings) + " |", "|" + "---|" * len(headings)]
    lines += ["| " + " | ".join(markdown_escape(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def entry_names(*results):
    """Every routine's and peer's name in `results`: the cells a table may shorten."""
    return {entry["name"] for result in results for key in ("routines", "peers") for entry in result[key]}


def closing_lines(result):
    """The answer, how the decisions ended and what would settle those that did not."""
    return [answer_line(result), decisions_line(result), *undecided_lines(result)]


def text_report(result, width=layout.FILE_WIDTH):
    """The report as text whose every line fits `width` (see layout)."""
    names = entry_names(result)
    parts = [machine_line(result), *head_lines(result)]
    for title, headings, rows in sections(result):
        parts += ["", title, "", *layout.table(headings, rows, width, names)]
    extra = trailing_lines(result)
    if extra:
        parts += ["", *extra]
    parts += ["", *closing_lines(result)]
    return layout.wrap_text("\n".join(parts), width) + "\n"


def markdown_report(result):
    clock, *others = head_lines(result)
    parts = [machine_line(result), "", clock]
    parts += [f"- {markdown_escape(line)}" for line in others]
    for title, headings, rows in sections(result):
        parts += ["", f"{title}:", "", markdown_table(headings, rows)]
    extra = trailing_lines(result)
    if extra:
        parts += [""] + [f"- {markdown_escape(line)}" for line in extra]
    answer, *rest = closing_lines(result)
    parts += ["", markdown_escape(answer), *[f"- {markdown_escape(line)}" for line in rest], "",
              markdown_escape(verdict_line(result))]
    return "\n".join(parts) + "\n"
