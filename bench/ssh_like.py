#!/usr/bin/env python3
# Usage: bench/ssh_like.py QUORLINK SOURCE_FILE DESTINATION_DIR PORT
# An ssh-like run: quorlink sz -P- FILE in a child whose controlling
# terminal, stdin, stdout and stderr are one pty (as sshd gives them); the
# pty's master is relayed to quorlink rz -Plisten on this machine.
import os, pty, select, socket, subprocess, sys, time, tty
q, src, dst, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rz = subprocess.Popen([q, "rz", "-Plisten:%d" % port], cwd=dst, stdin=subprocess.DEVNULL,
                      stdout=subprocess.DEVNULL, stderr=open(dst + "/rz.log", "w"))
time.sleep(0.3)
s = socket.create_connection(("127.0.0.1", port))
start = time.monotonic()
pid, master = pty.fork()
if pid == 0:
    os.chdir(os.path.dirname(src))
    os.execv(q, [q, "sz", "-P-", os.path.basename(src)])
first = b""
fds = [master, s]
while True:
    r, _, _ = select.select([master, s] if first else [master], [], [], 1)
    if master in r:
        try: b = os.read(master, 65536)
        except OSError: b = b""
        if not b: break
        if len(first) < 16: first += b[:16 - len(first)]
        s.sendall(b)
    if s in r and first:   # as a terminal emulator, answer only once sz spoke
        b = s.recv(65536)
        if not b: break
        os.write(master, b)
_, status = os.waitpid(pid, 0)
s.close()
rz.wait()
ms = int((time.monotonic() - start) * 1000)
print("first bytes on the line:", first)
print("sz exit", os.waitstatus_to_exitcode(status), "rz exit", rz.returncode, "in", ms, "ms")
