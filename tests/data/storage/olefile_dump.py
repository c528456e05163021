# Prints what olefile reads in a compound file: one JSON object per element, with the MD5 of
# each stream's bytes. olefile is strict here: any defect it notices is an error; with
# --lenient it reads as it does by default, past what it takes for harmless defects.
import hashlib
import json
import sys

import olefile

args = sys.argv[1:]
lenient = "--lenient" in args
if lenient:
    args.remove("--lenient")
ole = olefile.OleFileIO(args[0], raise_defects=olefile.DEFECT_FATAL if lenient else olefile.DEFECT_INCORRECT)
out = []
for parts in ole.listdir(streams=True, storages=True):
    path = "/".join(parts)
    kind = ole.get_type(parts)
    if kind == olefile.STGTY_STREAM:
        data = ole.openstream(parts).read()
        if len(data) != ole.get_size(parts):
            raise SystemExit("size mismatch for " + path)
        out.append({"path": path, "type": "f", "size": len(data), "md5": hashlib.md5(data).hexdigest()})
    else:
        out.append({"path": path, "type": "d", "size": 0, "md5": ""})
json.dump(out, sys.stdout)
