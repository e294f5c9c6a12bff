"""--diff and --summary: the saved --json files found and read, the
Markdown refused where it would replace one of them, and their tables
printed and written. Runs no program."""
import os
import sys

from . import Failure, correctness_file, json_format, layout, report_diff_summary, report_text, write_whole


def summary_files(directory):
    """The .json files of DIR that are regular files, and the names of those
    that are not (a FIFO would hang compare, a directory fail it)."""
    if not os.path.isdir(directory):
        raise Failure(f"{directory} is not a directory")
    try:
        names = sorted(name for name in os.listdir(directory) if name.endswith(".json"))
    except OSError as error:
        raise Failure(f"cannot list {directory}: {error.strerror}")
    files = [name for name in names if os.path.isfile(os.path.join(directory, name))]
    if not files:
        raise Failure(f"{directory} holds no .json file" + (" that is a regular file" if names else ""))
    return files, [name for name in names if name not in files]


def compare_files(directory, names):
    """(the names of compare's files, each read, the names of the others):
    a file that is not compare's is left out, one of compare's that is
    unfit fails the summary."""
    kept, loaded, foreign = [], [], []
    for name in names:
        try:
            loaded.append(json_format.load(os.path.join(directory, name)))
            kept.append(name)
        except json_format.Foreign:
            foreign.append(name)
    if not kept:
        shown = ", ".join(json_format.escaped(name) for name in foreign[:3]) + (", ..." if len(foreign) > 3 else "")
        raise Failure(f"{directory} holds no file of compare's --json (not compare's: {shown})")
    return kept, loaded, foreign


def read_files(args, emit):
    """--diff or --summary: the files read and checked, their table written
    to standard output by `emit` and to --markdown; the exit status."""
    if args.diff:
        inputs = list(args.diff)
        loaded = [json_format.load(path) for path in inputs]
    else:
        names, others = summary_files(args.summary)
        names, loaded, foreign = compare_files(args.summary, names)
        inputs = [os.path.join(args.summary, name) for name in names]
    if args.markdown:
        write_whole.check_not_input(args.markdown, "--markdown", inputs)
        write_whole.check_file_path(args.markdown, "--markdown")
    if args.diff:
        (a, b), shown = loaded, [json_format.escaped(path) for path in inputs]
        counts = [correctness_file.bench_counts(data, name) for data, name in zip(loaded, shown)]
        lines, found = report_diff_summary.diff_sections(shown[0], a, shown[1], b, counts)
    else:
        lines, found = report_diff_summary.summary_sections([json_format.escaped(name) for name in names], loaded)
        lines += [f"left out {json_format.escaped(os.path.join(args.summary, name))}: not a regular file"
                  for name in others]
        lines += [f"left out {json_format.escaped(os.path.join(args.summary, name))}: not a file of compare's "
                  "--json (another program's JSON, or no JSON)" for name in foreign]
    kept = report_diff_summary.names_kept(args.markdown)
    emit(report_diff_summary.files_text(lines, found, width=layout.output_width(sys.stdout),
                                 names=report_text.entry_names(*[data for data in loaded if "routines" in data]),
                                 kept=kept))
    if args.markdown:
        write_whole.write_output(args.markdown, report_diff_summary.files_text(lines, found, markdown=True))
    return 0
