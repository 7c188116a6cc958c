#!/usr/bin/env python3
"""Serves the page's static files on localhost, for trying it.

    scripts/serve-web.py [--port 8000] [DIR]   (DIR: build-web/web/site)

Then open http://localhost:8000/ in a Chromium-based browser. WebHID needs a
secure origin, and http://localhost is one. Every answer carries the two
headers the page needs to run its threads (cross-origin isolation):

    Cross-Origin-Opener-Policy: same-origin
    Cross-Origin-Embedder-Policy: require-corp

Any other server that sends them (and serves .wasm as application/wasm) will
do as well.
"""
import argparse
import functools
import http.server
import os
import sys

ISOLATION_HEADERS = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Embedder-Policy": "require-corp",
}


class PageHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})

    def end_headers(self):
        for name, value in ISOLATION_HEADERS.items():
            self.send_header(name, value)
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        if os.environ.get("TARNIX_SERVE_QUIET") != "1":
            super().log_message(format, *args)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Serves the page on localhost.")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("dir", nargs="?", default=os.path.join(top, "build-web", "web", "site"))
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.dir, "index.html")):
        sys.exit(f"serve-web: no page in {args.dir} (build it with scripts/web-build.sh)")
    handler = functools.partial(PageHandler, directory=args.dir)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    print(f"serving {args.dir} at http://localhost:{args.port}/ (Ctrl-C ends)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
