"""Serves the files of one directory over HTTP for the stream tests.

Listens on 127.0.0.1 only, on a port the system picks (printed on the first
line), answers at most REQUESTS requests and exits, and in any case exits
after 60 seconds. With --part every answer announces the whole file but
sends only its first half before closing the connection, as a dropped
connection does.

usage: http_server.py DIRECTORY REQUESTS [--part]
"""
import http.server
import os
import signal
import sys


def main():
    directory, requests = sys.argv[1], int(sys.argv[2])
    part = "--part" in sys.argv[3:]
    signal.alarm(60)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = os.path.join(directory, os.path.basename(self.path))
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2] if part else data)
            self.wfile.flush()
            self.close_connection = True

        def log_message(self, *args):
            pass

    with http.server.HTTPServer(("127.0.0.1", 0), Handler) as server:
        server.timeout = 30
        print(server.server_address[1], flush=True)
        for _ in range(requests):
            server.handle_request()


main()
