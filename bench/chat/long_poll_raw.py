#!/usr/bin/env python3
"""Long-poll wake latency with a thin client: 100 raw sockets in one epoll
loop (no HTTP library, a few microseconds per answer), so the figure is the
server's hand-over rather than the readers' event loop. Servers as in
long_poll_paired.mjs: one or more mw builds and the Node peer, rounds
alternating. Latency = arrival of the answer's last byte - the say's start.
Usage: long_poll_raw.py <mw>[,<mw>...] [rounds=30] [readers=100]"""
import os, select, socket, subprocess, sys, tempfile, time, shutil, statistics, json, urllib.request

here = os.path.dirname(os.path.abspath(__file__))
mws = [os.path.abspath(p) for p in sys.argv[1].split(',')]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
readers = int(sys.argv[3]) if len(sys.argv) > 3 else 100


def free_port():
    while True:
        s = socket.socket()
        s.bind(('127.0.0.1', 0))
        port = s.getsockname()[1]
        s.close()
        if port != 9999:
            return port


def wait_health(port):
    for _ in range(600):
        try:
            urllib.request.urlopen(f'http://127.0.0.1:{port}/health', timeout=2).read()
            return
        except Exception:
            time.sleep(0.1)
    raise RuntimeError('no resident')


def start_mw(mw):
    root = tempfile.mkdtemp(prefix='mw_poll_raw_')
    for d in ('home', 'run', 'work', 'conf'):
        os.mkdir(os.path.join(root, d))
    port = free_port()
    env = {'PATH': os.environ['PATH'], 'HOME': root + '/home', 'XDG_RUNTIME_DIR': root + '/run'}
    child = subprocess.Popen([mw, 'boot', '--port', str(port), '--conf', root + '/conf'], cwd=root + '/work',
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_health(port)
    return {'port': port, 'pid': child.pid, 'mw': True, 'stop': lambda: (child.kill(), child.wait(), shutil.rmtree(root, True))}


def start_peer():
    child = subprocess.Popen(['node', os.path.join(here, 'chat_peers.mjs'), 'poll'], stdout=subprocess.PIPE)
    port = int(child.stdout.readline())
    return {'port': port, 'pid': child.pid, 'mw': False, 'stop': lambda: (child.kill(), child.wait())}


def cpu_ms(pid):
    fields = open(f'/proc/{pid}/stat').read().rsplit(') ', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf('SC_CLK_TCK')


def request(side, name):
    target = f'/chat/next?bot={name}&channel=lp' if side['mw'] else '/next'
    s = socket.create_connection(('127.0.0.1', side['port']))
    s.setblocking(False)
    s.sendall(f'GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'.encode())
    return s


def complete(data):
    head, sep, body = data.partition(b'\r\n\r\n')
    if not sep:
        return False
    for line in head.split(b'\r\n'):
        if line.lower().startswith(b'content-length:'):
            return len(body) >= int(line.split(b':')[1])
    return False


def say(side, text):
    target = '/chat/say?bot=speaker&channel=lp' if side['mw'] else '/say'
    s = socket.create_connection(('127.0.0.1', side['port']))
    s.sendall(f'POST {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(text)}\r\nConnection: close\r\n\r\n{text}'.encode())
    return s


def one_round(side, marker):
    """Polls every name until its answer holds the marker; returns latencies."""
    names = [f'p{i}' for i in range(readers)]
    ep = select.epoll()
    socks, bufs, arrivals = {}, {}, {}

    def open_poll(name):
        s = request(side, name)
        socks[s.fileno()] = (s, name)
        bufs[s.fileno()] = b''
        ep.register(s.fileno(), select.EPOLLIN)

    for name in names:
        open_poll(name)
    start = None
    settle = time.monotonic() + 0.3  # every poll waits
    say_sock = None
    while len(arrivals) < readers:
        timeout = max(0, settle - time.monotonic()) if start is None else 30
        events = ep.poll(timeout)
        now = time.monotonic()
        for fd, _ in events:
            s, name = socks[fd]
            chunk = s.recv(65536)
            bufs[fd] += chunk
            if chunk and not complete(bufs[fd]):
                continue
            ep.unregister(fd)
            s.close()
            data = bufs.pop(fd)
            del socks[fd]
            if marker.encode() in data:
                arrivals[name] = now
            else:
                open_poll(name)  # an answer before the round's line: poll again
                settle = max(settle, now + 0.2) if start is None else settle
        if start is None and time.monotonic() >= settle:
            cpu_before = cpu_ms(side['pid'])
            start = time.monotonic()
            say_sock = say(side, marker)
    say_sock.close()
    ep.close()
    return [(arrivals[n] - start) * 1000 for n in names], cpu_ms(side['pid']) - cpu_before


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p / 100 * len(s)))]


sides = []
for i, mw in enumerate(mws):
    sides.append({'label': f'mw#{i + 1}' if len(mws) > 1 else 'mw', **start_mw(mw)})
sides.append({'label': 'node peer', **start_peer()})
for side in sides:
    side.update(p50=[], p99=[], cpu=[])
loads = []
try:
    for r in range(-3, rounds):
        turn = r % len(sides)
        for side in sides[turn:] + sides[:turn]:
            lat, cpu = one_round(side, f'round {side["label"]} {r}')
            if r >= 0:
                side['p50'].append(pct(lat, 50))
                side['p99'].append(pct(lat, 99))
                side['cpu'].append(cpu)
        if r >= 0:
            loads.append(os.getloadavg()[0])
finally:
    for side in sides:
        side['stop']()
print(f'{readers} raw readers in one epoll loop, {rounds} rounds; load average {min(loads):.1f}-{max(loads):.1f} '
      f'(median {statistics.median(loads):.1f}) on {os.cpu_count()} cores')
for side in sides:
    print(f"{side['label']:10} say -> answer: median of round p50 {statistics.median(side['p50']):.2f} ms, "
          f"median of round p99 {statistics.median(side['p99']):.2f} ms; server CPU per round median "
          f"{statistics.median(side['cpu']):.0f} ms")
peer = sides[-1]
for side in sides[:-1]:
    print(f"ratio {side['label']} / peer: p50 {statistics.median(side['p50']) / statistics.median(peer['p50']):.2f}, "
          f"p99 {statistics.median(side['p99']) / statistics.median(peer['p99']):.2f}")
for i, mw in enumerate(mws):
    print(f'mw#{i + 1} = {mw}')
