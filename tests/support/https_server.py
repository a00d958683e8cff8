#!/usr/bin/env python3
"""A small HTTPS server for the update tests and benchmark.

    https_server.py --cert server.pem --key server.key --root folder \
        [--port n] [--log requests.txt]

Listens on 127.0.0.1 at `--port` (by default a free one), prints "PORT <n>" on
its standard output, then serves the files of `--root`. With `--log`, each
request's path is appended to that file as one line before it is answered. A
request whose last path component starts with one of these words behaves
instead as follows:
  gate-<rest>           waits until <rest>.open exists beside <rest>, then
                        serves <rest>
  redirect-http-<rest>  302 to http://127.0.0.1:<port>/<rest>
  redirect-<rest>       302 to https://127.0.0.1:<port>/<rest>
  stall                 200, a length of 1000, 10 bytes, then nothing
  silent                reads the request and never answers
  endless               200 without a length, then zeros until the client leaves
Ends on SIGTERM.
"""
import argparse
import http.server
import os
import signal
import ssl
import sys
import threading
import time

stop = threading.Event()


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.server.request_log:
            with open(self.server.request_log, "a", encoding="utf-8") as log:
                log.write(self.path + "\n")
        last = self.path.split("?", 1)[0].rstrip("/").rsplit("/", 1)[-1]
        port = self.server.server_address[1]
        if last.startswith("gate-"):
            folder = self.path.split("?", 1)[0].rsplit("/", 1)[0]
            rest = last[len("gate-"):]
            opener = os.path.join(self.directory, folder.lstrip("/"), rest + ".open")
            while not os.path.exists(opener) and not stop.is_set():
                time.sleep(0.05)
            self.path = folder + "/" + rest
            return super().do_GET()
        if last.startswith("redirect-http-"):
            return self.redirect("http://127.0.0.1:%d/%s" % (port, last[len("redirect-http-"):]))
        if last.startswith("redirect-"):
            target = self.path.rsplit("/", 1)[0] + "/" + last[len("redirect-"):]
            return self.redirect("https://127.0.0.1:%d%s" % (port, target))
        if last.startswith("stall"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            stop.wait(120)
            return
        if last.startswith("silent"):
            stop.wait(120)
            return
        if last.startswith("endless"):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"\0" * 65536
            try:
                while not stop.is_set():
                    self.wfile.write(block)
            except OSError:
                pass
            return
        return super().do_GET()

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    def handler(*a, **k):
        return Handler(*a, directory=root, **k)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    server.request_log = args.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake happens in each request's thread, so that a client that
    # never speaks TLS cannot hold up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)

    def end(*_):
        stop.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, end)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
