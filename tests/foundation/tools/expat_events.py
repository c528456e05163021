#!/usr/bin/python3
"""Reads file paths, one a line, from stdin (or, with --pick FOLDER, picks XML files under that
folder itself: a spread over its sub-folders, at most 20 of a folder and 800 in all, none above
256 KiB) and writes, for each, what Python's expat (with namespace processing) reports for it,
in the line form the XML parser tests compare against:

  @file <path>
  @doctype <begin> <end>                  when the file has a document type declaration
  @error <code> <line> <column> <message> when expat finds the file not well-formed
  one line per event, fields apart by U+001F:
    start, uri, local, qname, attributes   (attributes apart by U+001E, their five parts
                                            qname, value, uri, local, prefix by U+001D)
    end, uri, local, qname
    text, text                             consecutive character data merged into one event
    comment, text / pi, target, data / cdata_start / cdata_end
    xmldecl, version, encoding, standalone (an absent one as "(null)")

Backslashes, line feeds and carriage returns in event lines are escaped as \\\\, \\n and \\r.
Attribute values are normalised as our parser does by default (runs of spaces made one, leading
and trailing spaces dropped); expat itself hands them over as CDATA. The error position is a
1-based line and a 1-based byte column, computed from expat's byte index. A document type
declaration is blanked out (every byte but line ends turned into a space) before the events are
taken, since our parser does not read them; the caller blanks the same span.
"""
import os
import sys
import xml.parsers.expat as expat

SEP = "\x01"


def split_name(name):
    parts = name.split(SEP)
    if len(parts) == 1:
        return "", parts[0], parts[0], ""
    if len(parts) == 2:
        return parts[0], parts[1], parts[1], ""
    return parts[0], parts[1], parts[2] + ":" + parts[1], parts[2]


def position(data, offset):
    line, start = 1, 0
    offset = max(0, min(offset, len(data)))
    for i in range(offset):
        c = data[i]
        if c == 0x0A or (c == 0x0D and not (i + 1 < len(data) and data[i + 1] == 0x0A)):
            line += 1
            start = i + 1
    return line, offset - start + 1


def doctype_span(data):
    span = [None, None]
    p = expat.ParserCreate()

    def start(*args):
        span[0] = p.CurrentByteIndex

    def end():
        span[1] = p.CurrentByteIndex

    p.StartDoctypeDeclHandler = start
    p.EndDoctypeDeclHandler = end
    try:
        p.Parse(data, True)
    except (expat.ExpatError, LookupError, ValueError):
        pass
    if span[0] is None or span[1] is None:
        return None
    begin = data.rfind(b"<!DOCTYPE", 0, span[0] + 9)
    close = data.find(b">", span[1])
    if begin < 0 or close < 0:
        return None
    return begin, close + 1


def normalise(value):
    return " ".join(part for part in value.split(" ") if part)


def events_of(data):
    events = []
    text = []

    def flush():
        if text:
            events.append(["text", "".join(text)])
            text.clear()

    p = expat.ParserCreate(namespace_separator=SEP)
    p.namespace_prefixes = True
    p.ordered_attributes = True

    def start(name, attrs):
        flush()
        uri, local, qname, _ = split_name(name)
        out = []
        for i in range(0, len(attrs), 2):
            auri, alocal, aqname, aprefix = split_name(attrs[i])
            out.append("\x1d".join([aqname, normalise(attrs[i + 1]), auri, alocal, aprefix]))
        events.append(["start", uri, local, qname, "\x1e".join(out)])

    def end(name):
        flush()
        uri, local, qname, _ = split_name(name)
        events.append(["end", uri, local, qname])

    def comment(data):
        flush()
        events.append(["comment", data])

    def pi(target, data):
        flush()
        events.append(["pi", target, data])

    def cdata_start():
        flush()
        events.append(["cdata_start"])

    def cdata_end():
        flush()
        events.append(["cdata_end"])

    def xmldecl(version, encoding, standalone):
        events.append(["xmldecl", version, encoding or "(null)", {1: "yes", 0: "no"}.get(standalone, "(null)")])

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = text.append
    p.CommentHandler = comment
    p.ProcessingInstructionHandler = pi
    p.StartCdataSectionHandler = cdata_start
    p.EndCdataSectionHandler = cdata_end
    p.XmlDeclHandler = xmldecl
    error = None
    try:
        p.Parse(data, True)
    except expat.ExpatError as e:
        line, column = position(data, max(p.ErrorByteIndex, 0))
        error = "%d %d %d %s" % (e.code, line, column, expat.ErrorString(e.code))
    except (LookupError, ValueError) as e:
        error = "-1 1 1 unknown encoding: %s" % e
    flush()
    return events, error


def escape(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


EXTENSIONS = (".xml", ".svg", ".xsl", ".xslt", ".xsd", ".xhtml", ".ui", ".rdf", ".glade")


def pick(root):
    picked = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        candidates = []
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not name.endswith(EXTENSIONS) or os.path.islink(path):
                continue
            try:
                size = os.path.getsize(path)
            except OSError:
                continue
            if 0 < size <= 256 * 1024 and os.access(path, os.R_OK):
                candidates.append(path)
        step = max(1, len(candidates) // 20)
        picked.extend(candidates[::step])
    return picked[:800]


def main():
    out = []
    paths = pick(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[1] == "--pick" else sys.stdin.read().splitlines()
    for path in paths:
        if not path:
            continue
        with open(path, "rb") as f:
            data = f.read()
        out.append("@file " + path)
        span = doctype_span(data) if b"<!DOCTYPE" in data else None
        if span:
            out.append("@doctype %d %d" % span)
            blank = bytearray(data)
            for i in range(span[0], span[1]):
                if blank[i] not in (0x0A, 0x0D):
                    blank[i] = 0x20
            data = bytes(blank)
        events, error = events_of(data)
        if error:
            out.append("@error " + escape(error))
        out.extend(escape("\x1f".join(event)) for event in events)
    out.append("")
    # One write: the reader gets it in large pieces rather than a pipe full of small ones.
    sys.stdout.buffer.write("\n".join(out).encode("utf-8", "surrogatepass"))


if __name__ == "__main__":
    main()
