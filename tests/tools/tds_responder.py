#!/usr/bin/env python3
"""Scripted TDS server for tests: the real FreeTDS ODBC driver talks to it.

Usage: tds_responder.py SCRIPT.json RECORD.jsonl [--host 127.0.0.1]...

Binds an ephemeral port (the same one on every --host given, for a server
name with several addresses), prints "PORT\\n" on stdout when ready, serves every
connection on its own thread.  Ends when stdin reaches EOF (the test process
went away) or on SIGTERM.  Each stdin line is a JSON object; {"script": {...}}
replaces the script for later batches and logins and is acknowledged by
"ok\\n" (or "error: ...\\n") on stdout.

Script (JSON object, every key optional):
  "rules":    list of rules; the FIRST rule that matches a batch answers it.
     "sql":        exact batch text (after the driver's UTF-16 is decoded), or
     "sql_prefix": the batch text starts with this; one of the two is required.
     "database":   only while the connection's current database is this
                   (compared case-insensitively, like a CI server collation).
     "user":       only for this login name (exact).
     "once":       true: the rule answers one batch, then is used up.
     "delay_ms":   wait this long before answering (an attention cancels it).
     "replies":    list of replies, sent in order as one answer (below).
  "default":  replies for a batch that no rule matches.  Without it the
              answer is error 2812, state 62, class 16,
              "no scripted answer for: <sql>".
  "refuse_logins":  login names refused with 18456/1/14
                    "Login failed for user '<name>'.".
  "accept_logins":  {"name": "password" | null, ...}: when present, every
                    other login is refused; a non-null password must match.
  "databases":      known database names: LOGIN7 naming another one is
                    refused with 4060 + 18456, "USE other" gets error 911.
  "drop_after_login": true or [login names]: close the connection right after
                    a successful login (the next batch finds it dead).
  "drop_mode":      "reset" makes drop_after_login reset the connection.
  "login_delay_ms": wait this long before answering a LOGIN7 (a login
                    that hangs after the TCP connection and the pre-login).
  "default_database": current database when LOGIN7 names none ("master").
  "server_name":    server name in messages ("LUMRA-TDS").
  "ignore_attention": true: an attention is recorded and never acknowledged;
                    the connection goes silent (what the client sends is read
                    and dropped) until the client closes it.

Replies (one object each; kinds may not be mixed except where noted):
  {"columns": [C...], "rows": [[V...]...]}     a result set.  C is a name
      (NVARCHAR(4000); NVARCHAR(MAX) when a value of that column is longer
      than 4000 UTF-16 units) or {"name": n, "type": T, ...} with T a SQL
      Server type as written in T-SQL:
        tinyint smallint int bigint bit real float smallmoney money
        smalldatetime datetime: the nullable TDS form (INTN, BITN, FLTN,
          MONEYN, DATETIMN); with "nullable": false the fixed-length form
          SQL Server sends for NOT NULL columns, constants and COUNT(*);
        decimal(p,s) numeric(p,s) date time(n) datetime2(n)
          datetimeoffset(n) uniqueidentifier;
        char(n) varchar(n|max) nchar(n) nvarchar(n|max) binary(n)
          varbinary(n|max) timestamp: USHORT-length types, (max) as PLP
          chunks; "varchar" alone is VARCHAR(8000);
        text ntext image: the legacy types with a text pointer;
        xml; sql_variant; hierarchyid geometry geography: CLR user types,
          their values binary.
      Character types take "collation" (5 bytes; default
      SQL_Latin1_General_CP1_CI_AS, whose text goes out as cp1252;
      [9, 4, 208, 4, 0] is a UTF-8 one).
      V is null (NULL) or a value in the type's natural form: a number for
      integers, bit, float and money ("12.3456" as text keeps decimals
      exact); "YYYY-MM-DD[ HH:MM:SS[.fffffff]][ +HH:MM]" for dates and times
      ("HH:MM:SS.fffffff" for time); a GUID's text; "0x..." hex or
      {"bytes": [...]} for binary; {"variant": T, "value": v} for
      sql_variant; for text types a string, {"utf16": [unit, ...]} (raw
      UTF-16 code units, lone surrogates too), {"bytes": [b, ...]} (the raw
      bytes of the value), or {"text": t, "times": n} for t repeated n times
      ("bytes" may stand for "text": raw bytes repeated).
      Optional in the same object:
        "repeat": n           send n rows, going through "rows" again and
                              again (streamed: never built whole); a value
                              {"row_number": true} is the row's number (1...);
        "drop_after_rows": n  send n rows, then close the connection
                              ("drop_mode": "reset" resets it instead);
        "error": {...}        an error after the rows, inside this result.
  {"rowcount": n}          DONE with a row count (an INSERT/UPDATE/DELETE).
  {"done": true}           DONE without a count (SET, DDL, EXEC ...).
  {"error": {"number": n, "state": s, "class": c, "message": text,
             "procedure": p, "line": l}}   an error (state 1, class 16,
             line 1, no procedure unless given).
  {"info": {"number": n, "message": text}} an informational message (PRINT).
  {"use_database": name}   switch the current database (ENVCHANGE + 5701).
  {"delay_ms": n}          pause before the following replies.
  {"drop": true}           close the connection here (FIN);
  {"drop": "reset"}        reset it (RST); the client may lose what it had
                           not read yet, so expect the failure anywhere.
Several replies make several results of one batch (DONE_MORE between them).

Batches the driver sends by itself ("SET TEXTSIZE ...", ...) and "USE name"
without a matching rule get sensible answers without a rule; USE switches the
database.  Transaction-manager requests (begin/commit/rollback) and
attentions are answered as SQL Server does.

What FreeTDS 1.3 makes of these (first diagnostic record): server errors
keep their number as the native error, SQLSTATE from FreeTDS's own table
(2627/547 -> 23000, 208 -> 42S02, most others -> 42000, 18456 included);
a refused login with 4060 lists 18456 first; a connection closed mid-answer
-> 01000, native 20017 "Unexpected EOF from the server"; reset -> HY000
"Unknown error", native 0; any later call on that connection -> 08S01; an
unreachable server -> 08S01, native 20009; a query time-out -> HYT00.

Record file: one JSON object per line, written before the answer is sent:
  {"kind":"accepted","conn":1,"address":"127.0.0.1"}  (the address it reached)
  {"kind":"login","conn":1,"user":..,"password":..,"database":..,
   "app_name":..,"host_name":..,"server_name":..,"language":..,
   "library":..,"tds_version":"0x74000004","packet_size":4096,
   "refused":false}
  {"kind":"batch","conn":1,"sql":..,"database":<current>,"user":..,
   "driver":<true for driver housekeeping>,"rule":<index or null>}
  {"kind":"tm","conn":1,"request":"begin"|"commit"|"rollback"|<number>}
  {"kind":"attention","conn":1,"rows_sent":n}  (rows of the answer sent
   before it; the answer stops there and ends with DONE, attention flag)
  {"kind":"rpc","conn":1}
  {"kind":"closed","conn":1}
"""

import json
import re
import select
import socket
import struct
import sys
import threading
import time

# Packet types.
PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_TM = 0x0E
PKT_LOGIN7 = 0x10
PKT_PRELOGIN = 0x12

# Tokens.
TOK_COLMETADATA = 0x81
TOK_ERROR = 0xAA
TOK_INFO = 0xAB
TOK_LOGINACK = 0xAD
TOK_ROW = 0xD1
TOK_ENVCHANGE = 0xE3
TOK_DONE = 0xFD

DONE_MORE = 0x0001
DONE_ERROR = 0x0002
DONE_COUNT = 0x0010
DONE_ATTN = 0x0020

CMD_SELECT = 0xC1

# SQL_Latin1_General_CP1_CI_AS
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])

NVARCHAR_MAX_UNITS = 4000

DRIVER_BATCHES = [
    re.compile(r"^\s*SET\s+TEXTSIZE\s+\d+\s*$", re.I),
    re.compile(r"^\s*SELECT\s+@@spid(\s+spid)?\s*$", re.I),
    re.compile(r"^\s*SET\s+TRANSACTION\s+ISOLATION\s+LEVEL\s+[A-Z ]+$", re.I),
    re.compile(r"^\s*SET\s+IMPLICIT_TRANSACTIONS\s+(ON|OFF)\s*$", re.I),
    re.compile(r"^\s*IF\s+@@TRANCOUNT\s*>\s*0\s+(COMMIT|ROLLBACK)(\s+TRAN(SACTION)?)?\s*$", re.I),
    re.compile(r"^\s*SET\s+(QUOTED_IDENTIFIER|ANSI_\w+|ARITHABORT|CONCAT_NULL_YIELDS_NULL)\s+(ON|OFF)\s*$", re.I),
]
USE_RE = re.compile(r"^\s*USE\s+(\[(?:[^\]]|\]\])+\]|\"(?:[^\"]|\"\")+\"|[^\s;]+)\s*;?\s*$", re.I)

SCRIPT_KEYS = {"rules", "default", "refuse_logins", "accept_logins", "databases",
               "drop_after_login", "drop_mode", "default_database", "server_name",
               "login_delay_ms", "ignore_attention"}
RULE_KEYS = {"sql", "sql_prefix", "database", "user", "once", "delay_ms", "replies"}
REPLY_KEYS = {"columns", "rows", "repeat", "drop_after_rows", "drop_mode", "error", "rowcount",
              "done", "info", "use_database", "delay_ms", "drop"}


class ScriptError(Exception):
    pass


def u16(text):
    return text.encode("utf-16-le", "surrogatepass")


def b_varchar(text):
    data = u16(text)
    if len(data) // 2 > 255:
        data = data[:510]
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = u16(text)
    if len(data) // 2 > 65535:
        data = data[:131070]
    return struct.pack("<H", len(data) // 2) + data


def check_script(script):
    try:
        check_script_shape(script)
    except ScriptError:
        raise
    except Exception as e:  # a wrong type somewhere: say so, don't crash
        raise ScriptError("malformed script: %r" % e)


def unknown_keys(obj, allowed, where):
    extra = sorted(set(obj) - allowed)
    if extra:
        # A misspelt key would otherwise be ignored without a word.
        raise ScriptError("%s: unknown keys %s" % (where, extra))


def check_script_shape(script):
    if not isinstance(script, dict):
        raise ScriptError("the script must be a JSON object")
    unknown_keys(script, SCRIPT_KEYS, "script")
    rules = script.get("rules", [])
    if not isinstance(rules, list):
        raise ScriptError("rules must be a list")
    for i, rule in enumerate(rules):
        if not isinstance(rule, dict):
            raise ScriptError("rule %d is not an object" % i)
        unknown_keys(rule, RULE_KEYS, "rule %d" % i)
        if ("sql" in rule) == ("sql_prefix" in rule):
            raise ScriptError("rule %d needs exactly one of sql, sql_prefix" % i)
        if not isinstance(rule.get("replies", []), list):
            raise ScriptError("rule %d: replies must be a list" % i)
        for reply in rule.get("replies", []):
            check_reply(reply, "rule %d" % i)
    if not isinstance(script.get("default", []), list):
        raise ScriptError("default must be a list of replies")
    for reply in script.get("default", []):
        check_reply(reply, "default")


def check_reply(reply, where):
    if not isinstance(reply, dict):
        raise ScriptError("%s: a reply is not an object" % where)
    unknown_keys(reply, REPLY_KEYS, where)
    kinds = [k for k in ("columns", "rowcount", "done", "info", "use_database",
                         "delay_ms", "drop") if k in reply]
    if "error" in reply and "columns" not in reply:
        kinds.append("error")
    if len(kinds) != 1:
        raise ScriptError("%s: a reply needs exactly one kind, got %s" % (where, kinds))
    if "columns" in reply:
        if not isinstance(reply["columns"], list) or not reply["columns"]:
            raise ScriptError("%s: columns must be a non-empty list" % where)
        if not isinstance(reply.get("rows", []), list):
            raise ScriptError("%s: rows must be a list of lists" % where)
        for row in reply.get("rows", []):
            if not isinstance(row, list) or len(row) != len(reply["columns"]):
                raise ScriptError("%s: a row must list one value per column: %r"
                                  % (where, row))
        for i, col in enumerate(reply["columns"]):
            column_type = ColumnType(col, [row[i] for row in reply.get("rows", [])])
            for row in reply.get("rows", []):
                # A value the type cannot take fails the script, not the
                # connection that would send it (long repeated ones aside).
                if not (isinstance(row[i], dict) and ("times" in row[i] or "row_number" in row[i])):
                    column_type.encode(row[i])
        repeat = reply.get("repeat", 0)
        if isinstance(repeat, bool) or not isinstance(repeat, int) or repeat < 0:
            raise ScriptError("%s: repeat must be a row count" % where)
    elif "repeat" in reply:
        raise ScriptError("%s: repeat belongs to a result set" % where)


class Responder:
    def __init__(self, script, record_path):
        self.lock = threading.Lock()
        self.script = script
        self.used_rules = set()
        self.record_file = open(record_path, "a", encoding="utf-8")
        self.record_lock = threading.Lock()
        self.next_conn = 1

    def record(self, obj):
        line = json.dumps(obj, ensure_ascii=True)
        with self.record_lock:
            self.record_file.write(line + "\n")
            self.record_file.flush()

    def set_script(self, script):
        check_script(script)
        with self.lock:
            self.script = script
            self.used_rules = set()

    def get(self, key, default=None):
        with self.lock:
            return self.script.get(key, default)

    def match(self, sql, database, user):
        """Returns (rule index or None, rule or None)."""
        with self.lock:
            for i, rule in enumerate(self.script.get("rules", [])):
                if i in self.used_rules:
                    continue
                if "sql" in rule and rule["sql"] != sql:
                    continue
                if "sql_prefix" in rule and not sql.startswith(rule["sql_prefix"]):
                    continue
                if "database" in rule and rule["database"].casefold() != database.casefold():
                    continue
                if "user" in rule and rule["user"] != user:
                    continue
                if rule.get("once"):
                    self.used_rules.add(i)
                return i, rule
            return None, None

    def conn_id(self):
        with self.lock:
            n = self.next_conn
            self.next_conn += 1
            return n


class Attention(Exception):
    """The client cancelled the request: the answer ends here."""


class Dropped(Exception):
    """Ends the connection: closed (FIN) unless reset (TCP RST)."""

    def __init__(self, reset=False):
        super().__init__()
        self.reset = reset


class Connection:
    def __init__(self, responder, sock):
        self.r = responder
        self.sock = sock
        self.conn = responder.conn_id()
        self.packet_size = 4096
        self.tds_version = 0x74000004
        self.user = ""
        self.database = ""
        self.spid = 50 + self.conn % 1000
        self.out = bytearray()
        self.pending_done = None
        self.packet_no = 1
        self.transaction = 0
        self.rows_sent = 0  # rows of the current answer that went out

    # ---- wire -------------------------------------------------------------

    def recv_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Dropped()
            data += chunk
        return bytes(data)

    def read_message(self):
        """Returns (type, payload) of one whole message (until EOM)."""
        payload = bytearray()
        mtype = None
        while True:
            header = self.recv_exact(8)
            ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
            if length < 8:
                raise Dropped()
            body = self.recv_exact(length - 8)
            if mtype is None:
                mtype = ptype
            payload += body
            if status & 0x01:
                return mtype, bytes(payload)

    def payload_size(self):
        return max(512, self.packet_size) - 8

    def send_packet(self, chunk, eom):
        header = struct.pack(">BBHHBB", PKT_REPLY, 0x01 if eom else 0x00, len(chunk) + 8,
                             self.spid, self.packet_no, 0)
        self.packet_no = (self.packet_no + 1) % 256
        self.sock.sendall(header + chunk)

    def send_packets(self, data, eom):
        size = self.payload_size()
        pos = 0
        while True:
            chunk = data[pos:pos + size]
            pos += len(chunk)
            last = pos >= len(data)
            self.send_packet(chunk, last and eom)
            if last:
                return

    def stream(self):
        """Sends the whole packets gathered so far, looking for an attention
        between them, so a long answer never sits whole in memory and stops
        soon after the client cancels it.  Raises Attention."""
        size = self.payload_size()
        while len(self.out) >= size:
            chunk = bytes(self.out[:size])
            del self.out[:size]
            self.send_packet(chunk, False)
            readable, _, _ = select.select([self.sock], [], [], 0)
            if readable:
                mtype, _ = self.read_message()
                if mtype == PKT_ATTENTION:
                    raise Attention()
                # Anything else mid-answer is a client fault: go on.

    def acknowledge_attention(self):
        """Ends the answer as SQL Server does after an attention: what is
        gathered goes out up to a token's end, then DONE with the attention
        flag closes the message."""
        ignore = bool(self.r.get("ignore_attention", False))
        self.r.record({"kind": "attention", "conn": self.conn, "rows_sent": self.rows_sent,
                       "ignored": ignore})
        if ignore:
            # A server that took the attention and never answers it: the
            # connection stays open and says nothing until the client ends it.
            self.out = bytearray()
            self.pending_done = None
            while True:
                self.read_message()  # raises Dropped when the client closes
        self.pending_done = (DONE_ATTN, 0, 0)
        self.finish()

    # ---- token stream -----------------------------------------------------

    def emit(self, token_bytes):
        if self.pending_done is not None:
            status, cmd, count = self.pending_done
            self.pending_done = None
            self.out += self.done_token(TOK_DONE, status | DONE_MORE, cmd, count)
        self.out += token_bytes

    def done(self, status=0, cmd=0, count=0):
        if self.pending_done is not None:
            self.emit(b"")
        self.pending_done = (status, cmd, count)

    def done_token(self, token, status, cmd, count):
        if self.tds_version >= 0x72000000:
            return struct.pack("<BHHQ", token, status, cmd, count)
        return struct.pack("<BHHI", token, status, cmd, count & 0xFFFFFFFF)

    def flush_partial(self):
        if self.out:
            self.send_packets(bytes(self.out), eom=False)
            self.out = bytearray()

    def finish(self):
        if self.pending_done is None:
            self.pending_done = (0, 0, 0)
        status, cmd, count = self.pending_done
        self.pending_done = None
        self.out += self.done_token(TOK_DONE, status, cmd, count)
        self.send_packets(bytes(self.out), eom=True)
        self.out = bytearray()

    def message_token(self, token, number, state, cls, message, procedure="", line=1):
        body = struct.pack("<iBB", number, state, cls) + us_varchar(message)
        body += b_varchar(self.r.get("server_name", "LUMRA-TDS")) + b_varchar(procedure)
        if self.tds_version >= 0x72000000:
            body += struct.pack("<i", line)
        else:
            body += struct.pack("<H", line)
        return struct.pack("<BH", token, len(body)) + body

    def error(self, fields):
        self.emit(self.message_token(
            TOK_ERROR, int(fields.get("number", 50000)), int(fields.get("state", 1)),
            int(fields.get("class", 16)), str(fields.get("message", "")),
            str(fields.get("procedure", "")), int(fields.get("line", 1))))

    def info(self, number, message, cls=0, state=1):
        self.emit(self.message_token(TOK_INFO, number, state, cls, message))

    def envchange(self, kind, new, old):
        body = bytes([kind]) + new + old
        self.emit(struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body)

    def change_database(self, name):
        old = self.database
        self.database = name
        self.envchange(1, b_varchar(name), b_varchar(old))
        self.info(5701, "Changed database context to '%s'." % name)

    # ---- result sets -----------------------------------------------------

    def result_set(self, reply):
        rows = reply.get("rows", [])
        types = [ColumnType(col, [row[i] for row in rows]) for i, col in enumerate(reply["columns"])]
        meta = struct.pack("<BH", TOK_COLMETADATA, len(types))
        for column_type in types:
            meta += column_type.metadata(self.tds_version)
        self.emit(meta)

        # "repeat": the rows are a pattern, sent again and again until that
        # many rows went out; each is encoded when its turn comes.
        total = int(reply.get("repeat", len(rows))) if rows else 0
        drop_after = reply.get("drop_after_rows")
        if drop_after is not None:
            total = min(total, int(drop_after))
        size = self.payload_size()
        for n in range(total):
            data = bytearray([TOK_ROW])
            for column_type, value in zip(types, rows[n % len(rows)]):
                if isinstance(value, dict) and value.get("row_number"):
                    value = str(n + 1)
                data += column_type.encode(value)
            self.emit(bytes(data))
            self.rows_sent = n + 1
            if len(self.out) >= size:
                self.stream()
        if drop_after is not None:
            self.flush_partial()
            raise Dropped(reply.get("drop_mode") == "reset")
        if "error" in reply:
            self.error(reply["error"])
            self.done(DONE_ERROR | DONE_COUNT, CMD_SELECT, total)
        else:
            self.done(DONE_COUNT, CMD_SELECT, total)

    # ---- waiting ----------------------------------------------------------

    def wait(self, ms):
        """Sleeps; returns False when an attention arrived meanwhile."""
        deadline = time.monotonic() + ms / 1000.0
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            readable, _, _ = select.select([self.sock], [], [], left)
            if readable:
                mtype, _ = self.read_message()
                if mtype == PKT_ATTENTION:
                    return False
                # Anything else mid-answer is a client fault: keep waiting.

    # ---- requests ---------------------------------------------------------

    def serve(self):
        reset = False
        try:
            while True:
                mtype, payload = self.read_message()
                if mtype == PKT_PRELOGIN:
                    self.prelogin(payload)
                elif mtype == PKT_LOGIN7:
                    if not self.login(payload):
                        return
                elif mtype == PKT_SQL_BATCH:
                    self.batch(payload)
                elif mtype == PKT_TM:
                    self.tm_request(payload)
                elif mtype == PKT_ATTENTION:
                    # Arrived after the answer had ended.
                    self.pending_done = None
                    self.out = bytearray()
                    self.acknowledge_attention()
                elif mtype == PKT_RPC:
                    self.r.record({"kind": "rpc", "conn": self.conn})
                    self.error({"number": 2812, "state": 62, "class": 16,
                                "message": "no scripted answer for an RPC request"})
                    self.done(DONE_ERROR)
                    self.finish()
                else:
                    return
        except Dropped as e:
            if e.reset:
                # A reset, as when the network or the server goes away: the
                # driver sees a failed read rather than a polite end of stream.
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                reset = True
        except (ConnectionError, OSError):
            pass
        finally:
            self.r.record({"kind": "closed", "conn": self.conn})
            if not reset:
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.sock.close()

    def prelogin(self, payload):
        options = [
            (0x00, bytes([16, 0, 0x10, 0x3E, 0, 0])),  # VERSION 16.0.4158
            (0x01, bytes([0x02])),                        # ENCRYPT_NOT_SUP
            (0x02, bytes([0])),                           # INSTOPT
            (0x03, b""),                                  # THREADID
            (0x04, bytes([0])),                           # MARS off
        ]
        header_len = 5 * len(options) + 1
        header = bytearray()
        data = bytearray()
        for token, value in options:
            header += struct.pack(">BHH", token, header_len + len(data), len(value))
            data += value
        header += b"\xff"
        self.send_packets(bytes(header + data), eom=True)

    def login(self, p):
        def field(off_pos, password=False):
            off, length = struct.unpack("<HH", p[off_pos:off_pos + 4])
            raw = p[off:off + 2 * length]
            if password:
                raw = bytes(((b ^ 0xA5) >> 4 | ((b ^ 0xA5) & 0x0F) << 4) for b in raw)
            return raw.decode("utf-16-le", "replace")

        self.tds_version = struct.unpack("<I", p[4:8])[0]
        requested = struct.unpack("<I", p[8:12])[0]
        self.packet_size = min(max(requested or 4096, 512), 32767)
        rec = {
            "kind": "login", "conn": self.conn,
            "host_name": field(36), "user": field(40), "password": field(44, True),
            # FreeTDS cuts "host,port" in place, leaving a NUL behind the host.
            "app_name": field(48), "server_name": field(52).split("\0")[0],
            "library": field(60),
            "language": field(64), "database": field(68),
            "tds_version": "0x%08X" % self.tds_version, "packet_size": requested,
        }
        self.user = rec["user"]
        database = rec["database"] or self.r.get("default_database", "master")

        problems = []
        refuse = self.r.get("refuse_logins", [])
        accept = self.r.get("accept_logins")
        if self.user in refuse:
            problems.append(None)
        elif accept is not None:
            if self.user not in accept:
                problems.append(None)
            elif accept[self.user] is not None and accept[self.user] != rec["password"]:
                problems.append(None)
        known = self.r.get("databases")
        if not problems and known is not None and database.casefold() not in [d.casefold() for d in known]:
            problems.append({"number": 4060, "state": 1, "class": 11,
                             "message": 'Cannot open database "%s" requested by the login. '
                                        'The login failed.' % database})
            problems.append(None)
        rec["refused"] = bool(problems)
        self.r.record(rec)
        delay = self.r.get("login_delay_ms", 0)
        if delay and not self.wait(int(delay)):
            return False

        if problems:
            for problem in problems:
                self.error(problem or {"number": 18456, "state": 1, "class": 14,
                                       "message": "Login failed for user '%s'." % self.user})
            self.done(DONE_ERROR)
            self.finish()
            return False

        self.database = ""
        self.change_database(database)
        self.envchange(7, bytes([len(COLLATION)]) + COLLATION, b"\x00")
        self.envchange(2, b_varchar("us_english"), b_varchar(""))
        self.info(5703, "Changed language setting to us_english.")
        ver = self.tds_version
        ack = bytes([1]) + struct.pack(">I", ver) + b_varchar("Microsoft SQL Server") + bytes([16, 0, 0x10, 0x3E])
        self.emit(struct.pack("<BH", TOK_LOGINACK, len(ack)) + ack)
        size = str(self.packet_size)
        self.envchange(4, b_varchar(size), b_varchar(size))
        self.done()
        self.finish()
        drop = self.r.get("drop_after_login", False)
        if drop is True or (isinstance(drop, list) and self.user in drop):
            raise Dropped(self.r.get("drop_mode") == "reset")
        return True

    def strip_all_headers(self, payload):
        if self.tds_version >= 0x72000000 and len(payload) >= 4:
            total = struct.unpack("<I", payload[:4])[0]
            if 4 <= total <= len(payload):
                return payload[total:]
        return payload

    def batch(self, payload):
        sql = self.strip_all_headers(payload).decode("utf-16-le", "replace")
        index, rule = self.r.match(sql, self.database, self.user)
        driver = any(rx.match(sql) for rx in DRIVER_BATCHES)
        self.r.record({"kind": "batch", "conn": self.conn, "sql": sql,
                       "database": self.database, "user": self.user,
                       "driver": driver, "rule": index})
        self.rows_sent = 0
        if rule is not None:
            if rule.get("delay_ms") and not self.wait(int(rule["delay_ms"])):
                self.acknowledge_attention()
                return
            replies = rule.get("replies", [])
        elif driver:
            replies = self.driver_reply(sql)
        elif USE_RE.match(sql):
            replies = self.use_reply(USE_RE.match(sql).group(1))
        else:
            replies = self.r.get("default")
            if replies is None:
                replies = [{"error": {"number": 2812, "state": 62, "class": 16,
                                      "message": "no scripted answer for: " + sql}}]
        self.answer(replies)

    def driver_reply(self, sql):
        if re.match(r"^\s*SELECT\s+@@spid", sql, re.I):
            return [{"columns": [{"name": "spid", "type": "int"}], "rows": [[self.spid]]}]
        return [{"done": True}]

    def use_reply(self, name):
        if name.startswith("["):
            name = name[1:-1].replace("]]", "]")
        elif name.startswith('"'):
            name = name[1:-1].replace('""', '"')
        known = self.r.get("databases")
        if known is not None and name.casefold() not in [d.casefold() for d in known]:
            return [{"error": {"number": 911, "state": 1, "class": 16,
                               "message": "Database '%s' does not exist. Make sure that the "
                                          "name is entered correctly." % name}}]
        return [{"use_database": name}, {"done": True}]

    def answer(self, replies):
        try:
            self.answer_replies(replies)
        except Attention:
            self.acknowledge_attention()

    def answer_replies(self, replies):
        for reply in replies:
            if "columns" in reply:
                self.result_set(reply)
            elif "rowcount" in reply:
                self.done(DONE_COUNT, 0xC3, int(reply["rowcount"]))
            elif "done" in reply:
                self.done()
            elif "error" in reply:
                self.error(reply["error"])
                self.done(DONE_ERROR)
            elif "info" in reply:
                fields = reply["info"]
                self.info(int(fields.get("number", 0)), str(fields.get("message", "")))
            elif "use_database" in reply:
                self.change_database(str(reply["use_database"]))
            elif "delay_ms" in reply:
                self.flush_partial()
                if not self.wait(int(reply["delay_ms"])):
                    raise Attention()
            elif "drop" in reply:
                self.flush_partial()
                raise Dropped(reply["drop"] == "reset")
        self.finish()

    def tm_request(self, payload):
        body = self.strip_all_headers(payload)
        kind = struct.unpack("<H", body[:2])[0] if len(body) >= 2 else -1
        names = {5: "begin", 7: "commit", 8: "rollback", 0: "get_dtc_address",
                 1: "propagate", 6: "promote", 9: "save"}
        self.r.record({"kind": "tm", "conn": self.conn, "request": names.get(kind, kind)})
        if kind == 5:
            self.transaction += 1
            self.envchange(8, bytes([8]) + struct.pack("<Q", self.transaction), b"\x00")
        elif kind in (7, 8):
            old = struct.pack("<Q", self.transaction)
            self.envchange(9 if kind == 7 else 10, b"\x00", bytes([8]) + old)
        self.done()
        self.finish()


def value_units(value):
    if isinstance(value, str):
        return len(u16(value)) // 2
    if isinstance(value, dict) and ("utf16" in value or "bytes" in value or "text" in value):
        return len(value_bytes(value)) // 2
    return 0


def value_bytes(value, varchar=False):
    """The value's bytes as sent: UTF-16 LE, or cp1252 for a varchar column;
    raw code units and raw bytes as given; {"times": n} repeats them."""
    if isinstance(value, dict):
        if "utf16" in value:
            data = b"".join(struct.pack("<H", int(u) & 0xFFFF) for u in value["utf16"])
        elif "bytes" in value:
            data = bytes(int(b) & 0xFF for b in value["bytes"])
        else:
            text = str(value.get("text", ""))
            data = text.encode("cp1252", "replace") if varchar else u16(text)
        return data * int(value.get("times", 1))
    if isinstance(value, bool):
        value = "1" if value else "0"
    return str(value).encode("cp1252", "replace") if varchar else u16(str(value))


def plp(data):
    """A (max) value: its length, then chunks, then a zero-length chunk."""
    out = bytearray(struct.pack("<Q", len(data)))
    for pos in range(0, len(data), 8000):
        chunk = data[pos:pos + 8000]
        out += struct.pack("<I", len(chunk)) + chunk
    out += struct.pack("<I", 0)
    return bytes(out)


# ---- column types ------------------------------------------------------------
#
# Each column of a result set is sent with the TDS type SQL Server uses for it:
# the fixed-length form for a NOT NULL integer, bit, float, money or datetime
# ("nullable": false, as for a constant or COUNT(*)), otherwise the nullable
# form; character and binary types bounded or as (MAX) (PLP chunks); the
# legacy text, ntext and image types with their text pointer; xml and
# sql_variant.

import datetime as _dt
import decimal as _decimal
import uuid as _uuid


FIXED = {  # name -> (fixed TDS type, nullable TDS type, size)
    "tinyint": (0x30, 0x26, 1), "smallint": (0x34, 0x26, 2), "int": (0x38, 0x26, 4),
    "bigint": (0x7F, 0x26, 8), "bit": (0x32, 0x68, 1), "real": (0x3B, 0x6D, 4),
    "float": (0x3E, 0x6D, 8), "smallmoney": (0x7A, 0x6E, 4), "money": (0x3C, 0x6E, 8),
    "smalldatetime": (0x3A, 0x6F, 4), "datetime": (0x3D, 0x6F, 8),
}
TYPE_RE = re.compile(r"^\s*([a-z_0-9]+)\s*(?:\(\s*(max|\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$", re.I)
# CLR user types as SQL Server describes them: MaxByteSize (0xFFFF: no
# bound) and the assembly-qualified name.
UDT = {
    "hierarchyid": (892, "Microsoft.SqlServer.Types.SqlHierarchyId, Microsoft.SqlServer.Types, Version=11.0.0.0"),
    "geometry": (0xFFFF, "Microsoft.SqlServer.Types.SqlGeometry, Microsoft.SqlServer.Types, Version=11.0.0.0"),
    "geography": (0xFFFF, "Microsoft.SqlServer.Types.SqlGeography, Microsoft.SqlServer.Types, Version=11.0.0.0"),
}
DAY0_1900 = _dt.date(1900, 1, 1)
DAY0_0001 = _dt.date(1, 1, 1)


def _parse_datetime(text):
    """'YYYY-MM-DD[ HH:MM[:SS[.fffffff]]][ +HH:MM]' -> (date, seconds, 1e-7 ticks, offset minutes)."""
    m = re.match(r"^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,7}))?)?)?"
                 r"(?:\s*([+-])(\d{2}):(\d{2}))?$", str(text).strip())
    if not m:
        raise ScriptError("not a date or time: %r" % text)
    day = _dt.date(int(m[1]), int(m[2]), int(m[3]))
    seconds = int(m[4] or 0) * 3600 + int(m[5] or 0) * 60 + int(m[6] or 0)
    ticks = int((m[7] or "").ljust(7, "0"))
    offset = 0
    if m[8]:
        offset = (int(m[9]) * 60 + int(m[10])) * (-1 if m[8] == "-" else 1)
    return day, seconds, ticks, offset


def _parse_time(text):
    m = re.match(r"^(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,7}))?)?$", str(text).strip())
    if not m:
        raise ScriptError("not a time: %r" % text)
    return int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3] or 0), int((m[4] or "").ljust(7, "0"))


def _time_length(scale):
    return 3 if scale <= 2 else 4 if scale <= 4 else 5


def _time_bytes(seconds, ticks, scale):
    units = (seconds * 10**7 + ticks) // 10**(7 - scale)
    return units.to_bytes(_time_length(scale), "little")


def _decimal_length(precision):
    return 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17


def _scaled(value, scale):
    # A context of its own: the default one holds 28 digits, decimal(38) more.
    exact = _decimal.Context(prec=80)
    return int(exact.multiply(_decimal.Decimal(str(value)), 10 ** scale).to_integral_value(_decimal.ROUND_HALF_EVEN))


def _guid_bytes(value):
    return _uuid.UUID(str(value)).bytes_le


def _hex_or_bytes(value):
    if isinstance(value, str):
        text = value[2:] if value[:2].lower() == "0x" else value
        return bytes.fromhex(text)
    return value_bytes(value)


class ColumnType:
    """One column's TYPE_INFO and how its values go on the wire."""

    def __init__(self, col, values):
        if isinstance(col, str):
            col = {"name": col}
        self.name = col["name"]
        written = str(col.get("type", "nvarchar")).strip().lower()
        self.nullable = bool(col.get("nullable", True))
        self.collation = bytes(int(b) & 0xFF for b in col.get("collation", COLLATION))
        self.table = str(col.get("table", "t"))
        m = TYPE_RE.match(written)
        if not m:
            raise ScriptError("unknown column type %r" % written)
        base, arg, arg2 = m[1].lower(), m[2], m[3]
        self.is_max = arg is not None and arg.lower() == "max"
        size = int(arg) if arg is not None and not self.is_max else None
        if base == "nvarchar" and arg is None:
            # The old default: NVARCHAR(4000), or (MAX) when a value is longer.
            longest = max((value_units(v) for v in values), default=0)
            self.is_max = longest > NVARCHAR_MAX_UNITS
            size = NVARCHAR_MAX_UNITS
        if base in ("varchar", "char", "binary", "varbinary") and size is None and not self.is_max:
            size = 8000 if base.startswith("var") else 1
        if base in ("nchar",) and size is None:
            size = 1
        if base == "timestamp" or base == "rowversion":
            base, size = "binary", 8
        self.base, self.size = base, size
        self.precision = int(arg) if base in ("decimal", "numeric") and arg else 18
        self.scale = int(arg2) if arg2 is not None else 0
        if base in ("time", "datetime2", "datetimeoffset"):
            self.scale = size if size is not None else 7
        if base not in FIXED and base not in (
                "decimal", "numeric", "date", "time", "datetime2", "datetimeoffset", "uniqueidentifier",
                "char", "varchar", "nchar", "nvarchar", "binary", "varbinary", "text", "ntext", "image",
                "xml", "sql_variant") + tuple(UDT):
            raise ScriptError("unknown column type %r" % written)
        if not self.nullable and base not in FIXED:
            raise ScriptError("%s has no fixed-length form" % base)

    # -- COLMETADATA --

    def type_info(self):
        b = self.base
        if b in FIXED:
            fixed, nullable, size = FIXED[b]
            return bytes([fixed]) if not self.nullable else bytes([nullable, size])
        if b in ("decimal", "numeric"):
            return bytes([0x6A if b == "decimal" else 0x6C, _decimal_length(self.precision),
                          self.precision, self.scale])
        if b == "date":
            return bytes([0x28])
        if b in ("time", "datetime2", "datetimeoffset"):
            return bytes([{"time": 0x29, "datetime2": 0x2A, "datetimeoffset": 0x2B}[b], self.scale])
        if b == "uniqueidentifier":
            return bytes([0x24, 16])
        if b in ("char", "varchar", "nchar", "nvarchar", "binary", "varbinary"):
            code = {"char": 0xAF, "varchar": 0xA7, "nchar": 0xEF, "nvarchar": 0xE7,
                    "binary": 0xAD, "varbinary": 0xA5}[b]
            units = 2 if b.startswith("n") else 1
            length = 0xFFFF if self.is_max else self.size * units
            info = bytes([code]) + struct.pack("<H", length)
            return info + (self.collation if "char" in b else b"")
        if b in ("text", "ntext", "image"):
            code = {"text": 0x23, "ntext": 0x63, "image": 0x22}[b]
            info = bytes([code]) + struct.pack("<i", 0x7FFFFFFF if b != "ntext" else 0x7FFFFFFE)
            if b != "image":
                info += self.collation
            return info + bytes([1]) + us_varchar(self.table)
        if b == "xml":
            return bytes([0xF1, 0])
        if b == "sql_variant":
            return bytes([0x62]) + struct.pack("<i", 8016)
        if b in UDT:
            # MaxByteSize, then the type's database, schema, name and assembly.
            info = bytes([0xF0]) + struct.pack("<H", UDT[b][0])
            return info + b_varchar("master") + b_varchar("sys") + b_varchar(b) + us_varchar(UDT[b][1])
        raise ScriptError("unknown column type %r" % b)

    def metadata(self, tds_version):
        usertype = 80 if self.base == "binary" and self.size == 8 else 0
        usertype = struct.pack("<I", usertype) if tds_version >= 0x72000000 else struct.pack("<H", usertype)
        flags = struct.pack("<H", 0x0001 if self.nullable else 0x0000)
        return usertype + flags + self.type_info() + b_varchar(self.name)

    # -- values --

    def encode(self, value):
        b = self.base
        if value is None:
            if not self.nullable:
                raise ScriptError("NULL in NOT NULL column %s" % self.name)
            if b in ("char", "varchar", "nchar", "nvarchar", "binary", "varbinary"):
                return struct.pack("<Q", 0xFFFFFFFFFFFFFFFF) if self.is_max else struct.pack("<H", 0xFFFF)
            if b in ("text", "ntext", "image"):
                return b"\x00"
            if b == "xml" or b in UDT:
                return struct.pack("<Q", 0xFFFFFFFFFFFFFFFF)
            if b == "sql_variant":
                return struct.pack("<i", 0)
            return b"\x00"
        data = self.value_data(value)
        if b in FIXED:
            return data if not self.nullable else bytes([len(data)]) + data
        if b in ("decimal", "numeric", "date", "time", "datetime2", "datetimeoffset", "uniqueidentifier"):
            return bytes([len(data)]) + data
        if b in ("char", "varchar", "nchar", "nvarchar", "binary", "varbinary"):
            if self.is_max:
                return plp(data)
            return struct.pack("<H", len(data)) + data
        if b in ("text", "ntext", "image"):
            return bytes([16]) + bytes(16) + bytes(8) + struct.pack("<i", len(data)) + data
        if b == "xml" or b in UDT:
            return plp(data)
        if b == "sql_variant":
            return struct.pack("<i", len(data)) + data
        raise ScriptError("unknown column type %r" % b)

    def value_data(self, value):
        """The value's bytes without its length prefix."""
        b = self.base
        if isinstance(value, dict) and "row_number" in value:
            raise ScriptError("row_number is resolved before encoding")
        if b in ("tinyint", "smallint", "int", "bigint", "bit"):
            n = int(value)
            size = FIXED[b][2]
            return n.to_bytes(size, "little", signed=b not in ("tinyint", "bit"))
        if b == "real":
            return struct.pack("<f", float(value))
        if b == "float":
            return struct.pack("<d", float(value))
        if b == "smallmoney":
            return struct.pack("<i", _scaled(value, 4))
        if b == "money":
            n = _scaled(value, 4)
            return struct.pack("<iI", n >> 32, n & 0xFFFFFFFF)
        if b == "smalldatetime":
            day, seconds, _, _ = _parse_datetime(value)
            return struct.pack("<HH", (day - DAY0_1900).days, seconds // 60)
        if b == "datetime":
            day, seconds, ticks, _ = _parse_datetime(value)
            three_hundredths = (seconds * 10**7 + ticks) * 300 // 10**7
            return struct.pack("<iI", (day - DAY0_1900).days, three_hundredths)
        if b in ("decimal", "numeric"):
            n = _scaled(value, self.scale)
            size = _decimal_length(self.precision) - 1
            return bytes([0 if n < 0 else 1]) + abs(n).to_bytes(size, "little")
        if b == "date":
            day, _, _, _ = _parse_datetime(value)
            return (day - DAY0_0001).days.to_bytes(3, "little")
        if b == "time":
            seconds, ticks = _parse_time(value)
            return _time_bytes(seconds, ticks, self.scale)
        if b in ("datetime2", "datetimeoffset"):
            day, seconds, ticks, offset = _parse_datetime(value)
            if b == "datetimeoffset":
                # Sent in UTC with the offset beside it.
                moment = _dt.datetime(day.year, day.month, day.day) + _dt.timedelta(seconds=seconds - offset * 60)
                day, seconds = moment.date(), moment.hour * 3600 + moment.minute * 60 + moment.second
            data = _time_bytes(seconds, ticks, self.scale) + (day - DAY0_0001).days.to_bytes(3, "little")
            return data + (struct.pack("<h", offset) if b == "datetimeoffset" else b"")
        if b == "uniqueidentifier":
            return _guid_bytes(value)
        if b in ("char", "varchar", "text"):
            data = value_bytes(value, varchar=True)
            if b == "char" and not isinstance(value, dict):
                data = data.ljust(self.size, b" ")
            return data if self.is_max or b == "text" else data[:self.size]
        if b in ("nchar", "nvarchar", "ntext", "xml"):
            data = value_bytes(value)
            if b == "nchar" and not isinstance(value, dict):
                data += u16(" ") * max(0, self.size - len(data) // 2)
            return data if self.is_max or b in ("ntext", "xml") else data[:self.size * 2]
        if b in UDT:
            return _hex_or_bytes(value)
        if b in ("binary", "varbinary", "image"):
            data = _hex_or_bytes(value)
            if b == "binary":
                data = data.ljust(self.size, b"\x00")
            return data if self.is_max or b == "image" else data[:self.size]
        if b == "sql_variant":
            return self.variant_data(value)
        raise ScriptError("unknown column type %r" % b)

    def variant_data(self, value):
        """{"variant": type, "value": v}: base type, its properties, the value."""
        if not isinstance(value, dict) or "variant" not in value:
            raise ScriptError("a sql_variant value is {\"variant\": type, \"value\": v}")
        inner = ColumnType({"name": "v", "type": value["variant"],
                            "collation": list(self.collation)}, [])
        if inner.base in ("text", "ntext", "image", "xml", "sql_variant") or inner.is_max:
            raise ScriptError("sql_variant cannot hold %s" % inner.base)
        data = inner.value_data(value["value"])
        b = inner.base
        if b in FIXED:
            return bytes([FIXED[b][0], 0]) + data
        if b in ("decimal", "numeric"):
            return bytes([0x6A if b == "decimal" else 0x6C, 2, inner.precision, inner.scale]) + data
        if b == "date":
            return bytes([0x28, 0]) + data
        if b in ("time", "datetime2", "datetimeoffset"):
            return bytes([{"time": 0x29, "datetime2": 0x2A, "datetimeoffset": 0x2B}[b], 1, inner.scale]) + data
        if b == "uniqueidentifier":
            return bytes([0x24, 0]) + data
        code = {"char": 0xAF, "varchar": 0xA7, "nchar": 0xEF, "nvarchar": 0xE7,
                "binary": 0xAD, "varbinary": 0xA5}[b]
        units = 2 if b.startswith("n") else 1
        props = struct.pack("<H", inner.size * units)
        if "char" in b:
            return bytes([code, 7]) + inner.collation + props + data
        return bytes([code, 2]) + props + data


def watch_stdin(responder):
    for raw in sys.stdin.buffer:
        line = raw.decode("utf-8", "replace").strip()
        if not line:
            continue
        try:
            request = json.loads(line)
            responder.set_script(request["script"])
            answer = "ok"
        except (ValueError, KeyError, TypeError, ScriptError) as e:
            answer = "error: %s" % e
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()
    # The test process is gone (or closed our stdin): end at once.
    import os
    os._exit(0)


def listen_all(hosts):
    """Listens on every host at one port (a server name with several
    addresses reaches it on each); the port is chosen anew until it is free
    on all of them."""
    for _ in range(100):
        listeners = []
        try:
            port = 0
            for host in hosts:
                family = socket.AF_INET6 if ":" in host else socket.AF_INET
                listener = socket.socket(family, socket.SOCK_STREAM)
                listeners.append(listener)
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                listener.bind((host, port))
                listener.listen(64)
                port = listener.getsockname()[1]
            return listeners, port
        except OSError:
            for listener in listeners:
                listener.close()
    raise OSError("no port free on all of %s" % hosts)


def serve_listener(responder, listener):
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = Connection(responder, sock)
        responder.record({"kind": "accepted", "conn": connection.conn, "address": sock.getsockname()[0]})
        threading.Thread(target=connection.serve, daemon=True).start()


def main(argv):
    hosts = []
    args = list(argv[1:])
    while "--host" in args:
        i = args.index("--host")
        hosts.append(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write("usage: tds_responder.py SCRIPT.json RECORD.jsonl [--host H]...\n")
        return 2
    try:
        with open(args[0], encoding="utf-8") as f:
            script = json.load(f)
        check_script(script)
    except (OSError, ValueError, ScriptError) as e:
        sys.stderr.write("tds_responder: bad script: %s\n" % e)
        return 2
    responder = Responder(script, args[1])

    listeners, port = listen_all(hosts or ["127.0.0.1"])
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()
    threading.Thread(target=watch_stdin, args=(responder,), daemon=True).start()
    for listener in listeners[1:]:
        threading.Thread(target=serve_listener, args=(responder, listener), daemon=True).start()
    serve_listener(responder, listeners[0])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
