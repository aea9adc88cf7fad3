"""Residents a Python bench starts: a free loopback port for each, and the
shutdown of every one (also on SIGTERM/SIGINT, with the bench's work folder
removed) so a bench never leaves a resident running."""
import shutil, signal, socket, subprocess, sys


def free_port():
    """A free loopback port, never the default one a user's resident holds."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port != 9999:
            return str(port)


def run_line(mw, port, conf, line, env, timeout):
    """The standard output of one command line sent to the resident on port."""
    return subprocess.run([mw, "--port", port, "--conf", conf, line], env=env, capture_output=True, text=True,
                          timeout=timeout).stdout


def shutdown(mw, port, conf, env, timeout=120):
    subprocess.run([mw, "--port", port, "--conf", conf, "shutdown"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=timeout)


class Residents:
    """(mw, port, conf) of each resident started; stop_all shuts them down."""

    def __init__(self, env, work):
        self.env, self.work, self.started = env, work, []
        signal.signal(signal.SIGTERM, self._end)
        signal.signal(signal.SIGINT, self._end)

    def append(self, resident):
        self.started.append(resident)

    def stop_all(self):
        for mw, port, conf in self.started:
            shutdown(mw, port, conf, self.env, timeout=60)
        self.started.clear()

    def _end(self, *_):
        self.stop_all()
        shutil.rmtree(self.work, ignore_errors=True)
        sys.exit(1)
