#!/usr/bin/python3
"""An HTTPS peer on 127.0.0.1 that takes POST requests, reads each multipart/form-data body
with Python's email parser and writes what it found to <out>/request-<n>.json (headers,
parts with their names, file names, content types and sizes) and each part's data to
<out>/request-<n>-part-<i>.bin. Answers 200 "{}". Prints "port <n>" once it listens.
Usage: upload_peer.py <cert.pem> <key.pem> <out folder>"""
import email.parser
import email.policy
import http.server
import json
import os
import ssl
import sys

cert, key, out = sys.argv[1], sys.argv[2], sys.argv[3]
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_POST(self):
        global count
        count += 1
        body = self.read_body()
        raw = b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
        parts = []
        if message.is_multipart():
            for i, part in enumerate(message.iter_parts()):
                data = part.get_payload(decode=True) or b""
                with open(os.path.join(out, "request-%d-part-%d.bin" % (count, i)), "wb") as f:
                    f.write(data)
                parts.append({
                    "disposition": part.get_content_disposition(),
                    "name": part.get_param("name", header="content-disposition"),
                    "filename": part.get_filename(),
                    "content_type": part.get("Content-Type"),
                    "size": len(data),
                })
        summary = {
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "multipart": message.is_multipart(),
            "subtype": message.get_content_type(),
            "defects": [str(d) for d in message.defects],
            "parts": parts,
        }
        with open(os.path.join(out, "request-%d.json.tmp" % count), "w") as f:
            json.dump(summary, f)
        os.rename(os.path.join(out, "request-%d.json.tmp" % count), os.path.join(out, "request-%d.json" % count))
        reply = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
