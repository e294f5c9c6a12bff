"""One run's report as text and as Markdown: its lines and tables laid out,
the text fitting its width."""
from . import layout
from .report import head_lines, machine_line
from .report_tables import sections, trailing_lines


def markdown_escape(text):
    return str(text).replace("|", "\\|").replace("<", "\\<")


def markdown_table(headings, rows):
    lines = ["| " + " | ".join(markdown_escape(h) for h in headings) + " |", "|" + "---|" * len(headings)]
    lines += ["| " + " | ".join(markdown_escape(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def entry_names(*results):
    """Every routine's and peer's name in `results`: the cells a table may shorten."""
    return {entry["name"] for result in results for key in ("routines", "peers") for entry in result[key]}


def text_report(result, width=layout.FILE_WIDTH):
    """The report as text whose every line fits `width` (see layout)."""
    names = entry_names(result)
    parts = [machine_line(result), *head_lines(result)]
    for title, headings, rows in sections(result):
        parts += ["", title, "", *layout.table(headings, rows, width, names)]
    extra = trailing_lines(result)
    if extra:
        parts += ["", *extra]
    parts += ["", result["answer_summary"]]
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
    parts += ["", markdown_escape(result["answer_summary"]), "", markdown_escape(result["verdict"]["line"])]
    return "\n".join(parts) + "\n"
