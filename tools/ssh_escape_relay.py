#!/usr/bin/env python3
"""A relay that keeps ssh's escapes, for the tests of uploads through ssh.

Usage: tools/ssh_escape_relay.py [--seven-bit] -- COMMAND [ARG...]

Runs COMMAND on a pseudo-terminal of its own, as sshd gives a session
one, and relays between it and this process's standard input and output
as the ssh client does: what COMMAND prints comes back as it is, and what
comes in on standard input goes to COMMAND through ssh's escapes. The
escape character "~" counts only at the start of a line: as the first
byte, or right behind a CR or an LF.
  ~.   ends the session: the far terminal hangs up and the exit code is 255
  ~~   sends one "~"
  ~?  ~B  ~C  ~R  ~V  ~v  ~#  ~&  ~^Z   are ssh's commands: both bytes are taken
  ~ and any other byte go on, both of them.
With --seven-bit the relay reads bytes as a 7-bit path does (cu or rlogin
on a line with parity): 0x8D and 0x8A are newlines and 0xFE is "~" too;
the bytes themselves still go on whole.

Each escape seen is reported on standard error, "escape ~X at line byte N"
(N counts from 0 on standard input). When standard input is a terminal it
is put in raw mode, as ssh does. Standard input is read only once COMMAND
has printed something (a shell's prompt, a receiver's first header), since
a terminal echoes what comes before. The exit code is COMMAND's, or 255
after "~.".
"""
import os
import pty
import re
import select
import signal
import sys
import termios
import tty

TILDE = 0x7E
COMMANDS = set(b"?BCRVv#&\x1a")


class EscapeFilter:
    """ssh's escape processing over a stream of chunks."""

    def __init__(self, seven_bit):
        self.mask = 0x7F if seven_bit else 0xFF
        newlines = rb"\r\n\x8d\x8a" if seven_bit else rb"\r\n"
        tildes = rb"~\xfe" if seven_bit else rb"~"
        self.pattern = re.compile(rb"[" + newlines + rb"][" + tildes + rb"]")
        self.at_line_start = True  # ssh starts as behind a newline
        self.pending = False  # a "~" at the start of a line came last, held back
        self.offset = 0  # of the chunk's first byte
        self.ended = False

    def is_newline(self, b):
        return (b & self.mask) in (0x0D, 0x0A)

    def feed(self, chunk):
        """The bytes that go on to the far command; sets ended on "~."."""
        out = bytearray()
        i, n = 0, len(chunk)
        while i < n:
            if self.pending:
                self.pending = False
                ch = chunk[i]
                c = ch & self.mask
                sys.stderr.write("escape ~%s at line byte %d\n" %
                                 (chr(c) if 32 < c < 127 else "\\x%02x" % ch, self.offset + i - 1))
                if c == ord("."):
                    self.ended = True
                    return bytes(out)
                if c == TILDE:
                    out.append(ch)
                elif c not in COMMANDS:
                    out += bytes([TILDE, ch])
                self.at_line_start = self.is_newline(ch)
                i += 1
                continue
            if self.at_line_start and (chunk[i] & self.mask) == TILDE:
                k = i
            else:
                m = self.pattern.search(chunk, i)
                if m is None:
                    out += chunk[i:]
                    self.at_line_start = self.is_newline(chunk[-1])
                    break
                k = m.start() + 1
            out += chunk[i:k]
            self.pending = True
            i = k + 1
        self.offset += n
        return bytes(out)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def main():
    args = sys.argv[1:]
    seven_bit = False
    if args and args[0] == "--seven-bit":
        seven_bit = True
        args = args[1:]
    if not args or args[0] != "--" or len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    command = args[1:]

    saved = None
    if os.isatty(0):
        saved = termios.tcgetattr(0)
        tty.setraw(0)
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)

    escapes = EscapeFilter(seven_bit)
    far_spoke = False
    input_open = True
    try:
        while True:
            wanted = [master] + ([0] if far_spoke and input_open else [])
            ready, _, _ = select.select(wanted, [], [])
            if master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if not data:
                    break
                far_spoke = True
                try:
                    write_all(1, data)
                except BrokenPipeError:
                    break  # the near side is gone
            if 0 in ready:
                data = os.read(0, 65536)
                if not data:
                    input_open = False
                    continue
                write_all(master, escapes.feed(data))
                if escapes.ended:
                    sys.stderr.write("Connection to far side closed.\n")
                    break
    finally:
        if saved is not None:
            termios.tcsetattr(0, termios.TCSADRAIN, saved)
    os.close(master)  # the far terminal hangs up
    if escapes.ended:
        try:
            os.kill(pid, signal.SIGHUP)
        except ProcessLookupError:
            pass
    _, status = os.waitpid(pid, 0)
    return 255 if escapes.ended else os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
