#!/usr/bin/python3
"""The FTP server of the remote tests, on pyftpdlib: users with passwords,
MLSD, names kept as the file system's bytes. Prints "port N" once it
listens on 127.0.0.1. With --listing or --entries it answers every LIST
and MLSD with what a broken or hostile server would send; with --stall it
never answers them."""

import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--user", action="append", default=[], help="name:password")
parser.add_argument("--login-folder", default="/")
parser.add_argument("--no-mlsd", action="store_true")
parser.add_argument("--listing", help="file whose bytes every listing sends")
parser.add_argument("--entries", type=int, default=0, help="send this many made-up entries")
parser.add_argument("--alter-uploads", action="store_true", help="flip the first byte of every file received")
parser.add_argument("--log-commands", help="file that gets every command's name, a line each")
parser.add_argument("--stall", action="store_true", help="never answer LIST or MLSD")
parser.add_argument("--connections-per-address", type=int, default=0, help="refuse connections beyond this many")
options = parser.parse_args()

authorizer = DummyAuthorizer()
for user in options.user:
    name, password = user.split(":", 1)
    authorizer.add_user(name, password, options.root, perm="elradfmwMT")


def made_up(form):
    for number in range(options.entries):
        if form == "MLSD":
            yield b"type=file;size=%d;modify=20240102030405; entry-%07d\r\n" % (number, number)
        else:
            yield b"-rw-r--r--    1 0  0  %d Jan  2 03:04 entry-%07d\r\n" % (number, number)


class Handler(FTPHandler):
    # Names are bytes: pass those that are not UTF-8 through unchanged.
    unicode_errors = "surrogateescape"

    def on_login(self, username):
        self.fs.cwd = options.login_folder

    def hostile(self, form):
        if options.listing:
            with open(options.listing, "rb") as listing:
                self.push_dtp_data(listing.read(), cmd=form)
        else:
            self.push_dtp_data(BufferedIteratorProducer(made_up(form)), isproducer=True, cmd=form)

    def on_file_received(self, file):
        if options.alter_uploads:
            with open(file, "r+b") as received:
                first = received.read(1)
                if first:
                    received.seek(0)
                    received.write(bytes([first[0] ^ 0xFF]))

    def pre_process_command(self, line, cmd, arg):
        if options.log_commands:
            with open(options.log_commands, "a") as log:
                log.write(cmd + "\n")
        return super().pre_process_command(line, cmd, arg)

    def ftp_LIST(self, path):
        if options.stall:
            return None
        if options.listing or options.entries:
            return self.hostile("LIST")
        return super().ftp_LIST(path)

    def ftp_MLSD(self, path):
        if options.stall:
            return None
        if options.listing or options.entries:
            return self.hostile("MLSD")
        return super().ftp_MLSD(path)


Handler.authorizer = authorizer
Handler.passive_ports = None
if options.no_mlsd:
    Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("MLSD", "MLST")}

server = FTPServer(("127.0.0.1", 0), Handler)
server.max_cons_per_ip = options.connections_per_address
print("port %d" % server.socket.getsockname()[1], flush=True)
server.serve_forever(handle_exit=True)
