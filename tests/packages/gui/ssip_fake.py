"""A stand-in for speech-dispatcher on a unix socket: it answers SSIP as the server does and
keeps, for each text a client asked it to speak, the client's name, the priority then set and
the text. A client finds it through SPEECHD_ADDRESS (`address`).

  SsipFake(path)                answers every command
  SsipFake(path, mode="hold")   reads every command but keeps its answers back until release():
                                a server that has stopped
  SsipFake(path, mode="slam")   closes each connection as soon as it takes it: a server that
                                is going away
Every socket it opened is closed by stop(), its threads end with it."""

import os
import socket
import threading
import time


class SsipFake:
    def __init__(self, path, mode="answer"):
        self.path = path
        self.mode = mode
        self.lock = threading.Lock()
        self._held = []  # (connection, answer) kept back while holding
        self.said = []      # (client name, priority, text), in the order they arrived
        self.commands = []  # (client name, command line), every line but the texts themselves
        self.connections = 0
        self._open = []
        if os.path.exists(path):
            os.unlink(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        self._stopping = False
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    @property
    def address(self):
        return "unix_socket:" + self.path

    def texts(self, client="sundermere"):
        """The texts that clients whose name holds `client` asked to speak, in order."""
        with self.lock:
            return [text for name, _, text in self.said if client in name]

    def spoken(self, client="sundermere"):
        """(priority, text) of each text those clients asked to speak."""
        with self.lock:
            return [(priority, text) for name, priority, text in self.said if client in name]

    def open_connections(self):
        """How many connections are open now (a client's close is seen once it arrives)."""
        with self.lock:
            return len(self._open)

    def commands_of(self, client="sundermere"):
        with self.lock:
            return [line for name, line in self.commands if client in name]

    def wait_texts(self, predicate, what, timeout=30.0):
        """Until predicate(texts) holds; the texts seen are in the failure."""
        end = time.monotonic() + timeout
        while not predicate(self.texts()):
            if time.monotonic() > end:
                raise AssertionError("speech-dispatcher: %s; texts: %r" % (what, self.texts()))
            time.sleep(0.02)
        return self.texts()

    def release(self):
        """Sends the answers kept back, in order, and answers at once from now on."""
        with self.lock:
            self.mode = "answer"
            held, self._held = self._held, []
        for conn, text in held:
            try:
                conn.sendall(text)
            except OSError:
                pass

    def stop(self):
        """Closes the listener and every connection; the socket file goes."""
        self._stopping = True
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            conns = list(self._open)
        for conn in conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()
        for t in self._threads:
            t.join(5)
        if os.path.exists(self.path):
            os.unlink(self.path)

    def _accept(self):
        while not self._stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                if self.mode == "slam":
                    conn.close()
                    continue
                self._open.append(conn)
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(t)
            t.start()

    def _serve(self, conn):
        name, priority, data, next_id = "", "message", None, 1
        pending = b""
        try:
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                pending += chunk
                while b"\r\n" in pending:
                    raw, pending = pending.split(b"\r\n", 1)
                    line = raw.decode("utf-8", "replace")
                    if data is not None:
                        if line == ".":
                            with self.lock:
                                self.said.append((name, priority, "\n".join(data)))
                            data = None
                            self._reply(conn, "225-%d\r\n225 OK MESSAGE QUEUED" % next_id)
                            next_id += 1
                        else:
                            data.append(line[1:] if line.startswith("..") else line)
                        continue
                    words = line.split()
                    upper = [w.upper() for w in words]
                    if upper[:3] == ["SET", "SELF", "CLIENT_NAME"] and len(words) > 3:
                        name = words[3]
                    with self.lock:
                        self.commands.append((name, line))
                    if upper[:3] == ["SET", "SELF", "PRIORITY"] and len(words) > 3:
                        priority = words[3].lower()
                        self._reply(conn, "202 OK PRIORITY SET")
                    elif upper[:1] == ["SPEAK"]:
                        data = []
                        self._reply(conn, "230 OK RECEIVING DATA")
                    elif upper[:3] == ["HISTORY", "GET", "CLIENT_ID"]:
                        # Orca's client library reads its id from the data line.
                        with self.lock:
                            client_id = self.connections
                        self._reply(conn, "245-%d\r\n245 OK CLIENT ID SENT" % client_id)
                    elif upper[:1] == ["CANCEL"]:
                        self._reply(conn, "210 OK CANCELED")
                    elif upper[:1] == ["QUIT"]:
                        self._reply(conn, "231 HAPPY HACKING")
                        return
                    else:
                        self._reply(conn, "200 OK")
        except OSError:
            return
        finally:
            with self.lock:
                if conn in self._open:
                    self._open.remove(conn)
            conn.close()

    def _reply(self, conn, text):
        data = text.encode() + b"\r\n"
        with self.lock:
            if self.mode == "hold":
                self._held.append((conn, data))
                return
        conn.sendall(data)
