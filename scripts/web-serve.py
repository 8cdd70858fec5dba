#!/usr/bin/env python3
"""Serves a folder over HTTP for scripts/web.sh --serve, or only checks that it could.

    web-serve.py [--check] DIRECTORY HOST PORT

Prints the address it serves on standard output once it listens (PORT 0 takes a free port, for
the tests). A port in use, an address that is not this machine's, or a port it may not use ends
it with one line on standard error and status 1.
"""
import errno
import functools
import http.server
import socket
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.js': 'text/javascript', '.wasm': 'application/wasm',
                      '.webmanifest': 'application/manifest+json', '.png': 'image/png'}

    def log_message(self, format, *args):  # one line a request, as http.server does, on stderr
        sys.stderr.write('%s - %s\n' % (self.address_string(), format % args))


def family(host):
    return socket.AF_INET6 if ':' in host else socket.AF_INET


def free(host, port):
    try:
        with socket.socket(family(host), socket.SOCK_STREAM) as s:
            s.bind((host, port))
        return True
    except OSError:
        return False


def server(directory, host, port):
    class Server(http.server.ThreadingHTTPServer):
        address_family = family(host)
    return Server((host, port), functools.partial(Handler, directory=directory))


def fail(text):
    print(f'web.sh: {text}', file=sys.stderr)
    sys.exit(1)


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == '--check'
    if check:
        args = args[1:]
    if len(args) != 3 or not args[2].isdigit() or int(args[2]) > 65535:
        sys.exit(__doc__)
    directory, host, port = args[0], args[1], int(args[2])
    try:
        httpd = server(directory, host, port)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            other = next((p for p in range(port + 1, min(port + 100, 65536)) if free(host, p)), None)
            fail(f'port {port} is in use; try --serve {other}' if other else f'port {port} is in use; try another --serve PORT')
        if e.errno == errno.EACCES:
            fail(f'port {port} is reserved to root here; try --serve 8000')
        fail(f'cannot serve on {host}: {e.strerror or e} (give --host an address of this machine)')
    except (socket.gaierror, UnicodeError) as e:
        fail(f'cannot serve on {host}: not an address of this machine ({e})')
    bound_host, bound_port = httpd.server_address[:2]
    if check:
        httpd.server_close()
        return
    shown = {'0.0.0.0': '127.0.0.1', '::': '::1'}.get(bound_host, bound_host)
    url = f'http://[{shown}]:{bound_port}/' if ':' in shown else f'http://{shown}:{bound_port}/'
    where = f'every address of this machine at port {bound_port} ({url} here)' if shown != bound_host else url
    print(f'web.sh: serving {directory} on {where} (Ctrl+C stops)', file=sys.stderr)
    print(url, flush=True)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        httpd.server_close()


if __name__ == '__main__':
    main()
