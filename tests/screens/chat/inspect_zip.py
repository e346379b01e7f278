#!/usr/bin/python3
"""Prints what a zip archive holds, as JSON: for every entry its name, compression method,
stored local date and time, size and a SHA-256 of its data, and whether every CRC checks."""
import hashlib
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    entries = []
    for info in z.infolist():
        data = z.read(info)
        entries.append({
            "name": info.filename,
            "method": info.compress_type,
            "date_time": list(info.date_time),
            "size": info.file_size,
            "sha256": hashlib.sha256(data).hexdigest(),
            "comment": info.comment.decode("latin-1"),
            "extra": len(info.extra),
            "encrypted": bool(info.flag_bits & 0x1),
        })
    print(json.dumps({"entries": entries, "bad": z.testzip(), "comment": z.comment.decode("latin-1")}))
