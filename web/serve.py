#!/usr/bin/env python3
"""Serves the built page (default build-web/dist) on localhost.

It sends the two headers that make the page cross-origin isolated
(Cross-Origin-Opener-Policy and Cross-Origin-Embedder-Policy), which the
browser needs before it gives the page shared memory and so the engine's
pthreads build; --no-isolation leaves them out (the page then uses the
single-threaded build)."""
import argparse
import functools
import http.server


class Handler(http.server.SimpleHTTPRequestHandler):
    isolate = True
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript",
                      ".nnue": "application/octet-stream"}

    def end_headers(self):
        if self.isolate:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, *args):
        if not self.quiet:
            super().log_message(*args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default="build-web/dist")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--no-isolation", action="store_true")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    Handler.isolate = not args.no_isolation
    Handler.quiet = args.quiet
    handler = functools.partial(Handler, directory=args.dir)
    with http.server.ThreadingHTTPServer((args.bind, args.port), handler) as server:
        print(f"Serving {args.dir} on http://{args.bind}:{server.server_address[1]}/"
              f" ({'cross-origin isolated' if Handler.isolate else 'not isolated'})", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
