"""Reads a Debian copyright file as machine-readable (DEP-5) and says what is
wrong with it: a parse error, a repeated Files or License paragraph, a License
paragraph without its text, or a licence a Files paragraph names that no
paragraph gives the text of. Prints nothing and exits 0 when all is well."""
import logging
import sys

from debian import copyright


class _Complaints(logging.Handler):
    """The parser's warnings (an unknown Format, a deprecated field), kept."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def problems(path):
    complaints = _Complaints()
    logging.getLogger(copyright.__name__).addHandler(complaints)
    logging.getLogger(copyright.__name__).propagate = False
    with open(path, encoding="utf-8") as f:
        try:
            parsed = copyright.Copyright(f, strict=True)
        except Exception as error:  # the parser's errors, and its strict complaints
            return [f"does not parse: {error}"]
    found = [f"parser: {message}" for message in complaints.messages]
    files_seen = set()
    texts = set()
    for paragraph in parsed.all_files_paragraphs():
        key = " ".join(paragraph.files)
        if key in files_seen:
            found.append(f"Files: {key} appears more than once")
        files_seen.add(key)
        if paragraph.license.text.strip():
            texts.add(paragraph.license.synopsis)
    licences_seen = set()
    for paragraph in parsed.all_license_paragraphs():
        name = paragraph.license.synopsis
        if name in licences_seen:
            found.append(f"License: {name} appears more than once")
        licences_seen.add(name)
        if not paragraph.license.text.strip():
            found.append(f"License: {name} has no text")
        else:
            texts.add(name)
    for paragraph in parsed.all_files_paragraphs():
        name = paragraph.license.synopsis
        if name not in texts:
            found.append(f"License: {name} (for {' '.join(paragraph.files)}) is given no text")
    return found


if __name__ == "__main__":
    found = problems(sys.argv[1])
    for line in found:
        print(line)
    sys.exit(1 if found else 0)
