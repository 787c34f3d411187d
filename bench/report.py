# SPDX-License-Identifier: Apache-2.0
"""The benchmark's table, its verdict on each target, and the chart of every measure."""
import statistics

OURS = "KestruneFTP"
NO_SYNC = "KestruneFTP, no fsync"
DAEMON = "kestruneftpd"
DAEMON_PEAK_TARGET_MB = 12
PEERS = ["vsftpd", "pure-ftpd", "pyftpdlib"]
LIMIT = "loopback limit"
DURABLE_LIMIT = "durable loopback limit"
# The durable sink with a process per connection, measured only with many uploads at once.
DURABLE_AT_ONCE = "durable limit, writers at once"
LIMITS = (LIMIT, DURABLE_LIMIT, DURABLE_AT_ONCE)
DURABLE_TARGET = 0.95  # of the durable loopback limit
MIB = 1024 * 1024


class Results:
    def __init__(self, settings):
        self.settings = settings
        self.throughput = {}  # name -> MB/s of each round
        self.cpu = {}  # name -> CPU seconds per GiB received, each round
        self.cpu_method = {}  # name -> "cgroup" or "proc"
        self.tls_throughput = {}  # name -> MB/s of each round over TLS
        self.peak_kib = {}  # name -> peak resident KiB over the upload rounds
        self.crowd = {}  # name -> MB/s of all the uploads at once, each round
        self.crowd_peak_kib = {}  # name -> peak resident KiB of the whole tree during them
        self.crowd_cpu = {}  # name -> CPU seconds per GiB of all the uploads at once, each round
        self.burst = {}  # name -> sessions per second of many clients at once, each round
        self.burst_p99 = {}  # name -> 99th percentile of one session's duration, ms, each round
        self.burst_failed = {}  # name -> sessions that failed over every round
        self.crowd_failed = {}  # name -> uploads at once that failed over every round
        self.sessions = {}  # name -> sessions per second of each round
        self.listing = {}  # name -> milliseconds of each round
        self.ours_small_peak_kib = 0
        self.small_size = 0
        self.versions = {}
        self.facts = {}
        self.seconds = 0.0
        self.load = (0.0, 0.0)
        self.date = ""


def median(values):
    return statistics.median(values) if values else None


def medians(series):
    return {k: median(v) for k, v in series.items() if v}


def _size(size):
    return f"{size // MIB} MiB" if size < 1024 * MIB else f"{size // (1024 * MIB)} GiB"


class Row:
    """One measure: a row of the table and a panel of the chart."""

    def __init__(self, key, title, short, figures, more_is_better, form, unit):
        self.key, self.title, self.short, self.figures = key, title, short, figures
        self.more_is_better, self.form, self.unit = more_is_better, form, unit
        self.notes = {}  # name -> a remark for that cell
        self.compare = True  # a measure of the servers themselves, held against each other

    def compared(self, other):
        """The run of KestruneFTP that `other` is held against: the synced one against the peers
        and the durable limit, the one without fsync against the plain limit."""
        return NO_SYNC if other == LIMIT and self.figures.get(NO_SYNC) else OURS

    def advantage(self, other):
        """How many times better KestruneFTP does than `other`: above 1 means better."""
        ours, theirs = self.figures.get(self.compared(other)), self.figures.get(other)
        if not ours or not theirs or not self.compare:
            return None
        return ours / theirs if self.more_is_better else theirs / ours


def _cpu_how(r):
    methods = {m for n, m in r.cpu_method.items() if n in r.cpu}
    if methods == {"cgroup"}:
        return "cpuacct control group"
    if methods == {"proc"}:
        return "/proc of the process tree"
    return "cpuacct control group or /proc" if methods else ""


def rows(r):
    s = r.settings
    size = _size(s.size)
    crowd = f"{s.crowd_clients} clients uploading {_size(s.crowd_size)} each at once"
    burst = f"{s.burst_clients} clients running short sessions at once for {s.burst_seconds} s"
    out = [
        Row("upload", f"Upload of {size}, MB/s (median of {s.rounds})", f"Upload of {size}",
            medians(r.throughput), True, "{:.0f}", "MB/s"),
        Row("cpu", f"CPU time per GiB received, user+system seconds ({_cpu_how(r)}; median of "
            f"{s.rounds})", "CPU time per GiB received", medians(r.cpu), False, "{:.2f}", "s"),
        Row("peak", "Peak resident memory during the uploads, MB", "Peak memory, one upload",
            {k: v / 1024 for k, v in r.peak_kib.items() if k not in (LIMIT, DURABLE_LIMIT)}, False,
            "{:.1f}", "MB"),
        Row("tls", f"Upload of {size} over TLS (AUTH TLS, PROT P), MB/s (median of {s.rounds})",
            f"Upload of {size} over TLS", medians(r.tls_throughput), True, "{:.0f}", "MB/s"),
        Row("crowd", f"{crowd}: MB/s all together (median of {s.crowd_rounds})",
            f"{s.crowd_clients} uploads at once", medians(r.crowd), True, "{:.0f}", "MB/s"),
        Row("crowd_peak", f"{crowd}: peak resident memory of the whole server, MB",
            f"Peak memory, {s.crowd_clients} uploads at once",
            {k: v / 1024 for k, v in r.crowd_peak_kib.items()}, False, "{:.1f}", "MB"),
        Row("burst", f"{burst}: sessions per second (median of {s.burst_rounds})",
            f"Sessions/s, {s.burst_clients} clients at once", medians(r.burst), True, "{:.0f}", "/s"),
        Row("burst_p99", f"{burst}: 99th percentile of one session, ms (median of {s.burst_rounds})",
            f"Session p99, {s.burst_clients} clients at once", medians(r.burst_p99), False,
            "{:.1f}", "ms"),
        Row("sessions", f"Short sessions per second, one client ({s.sessions}, median of "
            f"{s.session_rounds})", "Sessions/s, one client", medians(r.sessions), True, "{:.0f}",
            "/s"),
        Row("listing", f"LIST of {s.listing_dirs:,} folders, ms to the last byte (median of "
            f"{s.listing_rounds})", f"LIST of {s.listing_dirs:,} folders", medians(r.listing), False,
            "{:.1f}", "ms"),
    ]
    after_crowd = next(i for i, row in enumerate(out) if row.key == "crowd") + 1
    out[after_crowd:after_crowd] = crowd_cpu_rows(r)
    after_sessions = next(i for i, row in enumerate(out) if row.key == "sessions") + 1
    out[after_sessions:after_sessions] = session_spread_rows(r)
    for row in out:
        if row.key in ("burst", "burst_p99"):
            row.notes = {n: f"{f} failed" for n, f in r.burst_failed.items() if f}
        if row.key == "crowd":
            row.notes = {n: f"{f} failed" for n, f in r.crowd_failed.items() if f}
    return [row for row in out if row.figures]


def crowd_cpu_rows(r):
    """The CPU time of the uploads at once, where the machine's limit shows in it too."""
    s = r.settings
    return [Row("crowd_cpu", f"{s.crowd_clients} clients uploading {_size(s.crowd_size)} each at "
                f"once: CPU time per GiB received, user+system seconds (median of {s.crowd_rounds})",
                f"CPU per GiB, {s.crowd_clients} uploads at once", medians(r.crowd_cpu), False,
                "{:.2f}", "s")]


def session_spread_rows(r):
    """How far apart the rounds of one client's short sessions came out: a figure of the machine's
    noise as much as of the server, so it is shown, not compared."""
    spread = {}
    for name, rates in r.sessions.items():
        if len(rates) > 1 and statistics.median(rates) > 0:
            spread[name] = (max(rates) - min(rates)) / statistics.median(rates) * 100
    row = Row("sessions_spread", "Short sessions per second, one client: spread of the rounds, "
              "(highest − lowest) / median, %", "Sessions/s, one client: spread of the rounds",
              spread, False, "{:.0f}", "%")
    row.compare = False
    return [row]


def _columns(r):
    present = {n for row in rows(r) for n in row.figures}
    return [n for n in (OURS, NO_SYNC, DAEMON, *PEERS, *LIMITS) if n in present]


def _limit_ratio(row, name):
    """A limit is held against the server only where it is what the server's figure should reach:
    the durable ones for throughput, each with the uploads it was measured on. For CPU time it is
    a floor, not a rival."""
    if name == DURABLE_AT_ONCE:
        return row.advantage(name) if row.key == "crowd" else None
    return row.advantage(name) if row.key == "upload" else None


def _heading(r, name):
    if name == NO_SYNC:
        return "KestruneFTP without fsync (eatmydata)"
    if name == DAEMON:
        return f"kestruneftpd {r.versions.get(name, '')}".strip() + " (no window libraries)"
    if name == DURABLE_AT_ONCE:
        return f"durable limit, {r.settings.crowd_clients} writers at once"
    return f"{name} {r.versions.get(name, '')}".strip()


def markdown(r):
    s = r.settings
    columns = _columns(r)
    facts = r.facts
    cpu_how = {
        "cpuacct control group": "each server runs in a cpuacct control group of its own, joined "
        "before it starts, so every process it forks counts, the exited ones included",
        "/proc of the process tree": "read from /proc (no writable cpuacct control group on this "
        "machine): user, system and reaped children's times of every process in the server's "
        "tree, after its forked sessions have exited; a forked process nobody reaps goes "
        "uncounted, so a forking server may come out low",
    }.get(_cpu_how(r), "some servers in a cpuacct control group, the others from /proc")
    lines = [f"# Benchmarks, {r.date}" + (" (quick mode: checks that each step works; the figures "
                                          "mean nothing)" if s.quick else ""), ""]
    lines += [
        f"KestruneFTP at commit {facts.get('commit', '?')}, headless, against its peers on one machine "
        f"({facts.get('cpu', '?')}, Linux {facts.get('kernel', '?')}); load average "
        f"{r.load[0]:.2f} before and {r.load[1]:.2f} after; the run took {r.seconds:.0f} s.",
        "",
        f"- Upload: a file of random bytes sent with curl {facts.get('curl', '')} in active mode "
        f"(`-T FILE --ftp-port 127.0.0.1`); one warm-up, then {s.rounds} rounds in rotating order, "
        "`sync` before each; every stored file's SHA-256 is checked. For the loopback limits curl "
        "sends the same bytes over one loopback TCP connection straight into a file, with no FTP: "
        "one HTTP PUT to a sink that only reads and writes (bench/loopback_limit.c); the durable "
        "limit's sink also syncs the file's data (fdatasync) before it answers, as KestruneFTP "
        "syncs before 226." + _crowd_limit_method(s),
        f"- CPU time: user+system seconds the server spent on each upload, per GiB received; "
        f"{cpu_how}.",
        "- Upload over TLS: the same file sent with Python's FTP_TLS (OpenSSL) in active mode, "
        "after `AUTH TLS`, `PBSZ 0`, `PROT P`, in blocks of 1 MiB; both servers hold the same "
        "self-signed ECDSA P-256 certificate, and vsftpd runs with `ssl_enable=YES`. Only vsftpd "
        "of the peers is measured here.",
        "- Memory: the peak resident size (VmHWM) of the server process and of every process it "
        "forked, added up (so pages a forking server shares between its processes count once per "
        "process), sampled every 50 ms.",
        f"- Many clients at once: every server takes up to 64 clients at once, from one address as "
        f"well (KestruneFTP `--max-clients 64`, vsftpd `max_clients=64` and `max_per_ip=64`, "
        f"pure-ftpd `-c 64 -C 64`, pyftpdlib's defaults of 512 and no cap per address). "
        f"{s.crowd_clients} curl processes start the same upload of {_size(s.crowd_size)} together, "
        f"in active mode; the figure is all their bytes over the time from the first start to the "
        f"last finish, and every stored file's SHA-256 is checked. Then {s.burst_clients} "
        f"processes each run short sessions one after another for {s.burst_seconds} s, each from a "
        "loopback address of its own: the figure is the sessions completed per second, and the "
        "99th percentile of one session's duration, a failed session counting with the time it "
        "took to fail (the client gives up after 10 s without an answer). pure-ftpd sizes its "
        "listen queue from `-c` (3 + 64/8 = 11 connections), so some of the clients' connection "
        "attempts wait for the retransmission of their SYN, a second later; pyftpdlib now and then "
        "leaves a session without an answer (mostly to STOR after PORT) while other clients are "
        "connected, which it does not in passive mode.",
        "- Short sessions: Python's ftplib: connect, USER, PASS, TYPE I, PORT, STOR of 1 KiB, QUIT "
        "(pure-ftpd lets an anonymous user in at USER, so it is spared the PASS); one client, one "
        "session after another, in the one-client row.",
        "- Listing: LIST in an open session, from the command to the listing's last byte.",
        "- KestruneFTP is `kestruneftp --headless`, the program that also has the window; "
        "kestruneftpd is the same server built without the window's libraries, as the service "
        "runs it.",
        "- KestruneFTP syncs every stored file to disk before it answers 226; none of the peers "
        "does. The column without fsync runs the same binary under eatmydata: it is what to hold "
        "against the peers and the plain loopback limit, while the synced figures are held "
        "against the durable limit.",
        "",
        "Each ratio compares KestruneFTP with that column, turned so that **above 1 means "
        "KestruneFTP does better** (faster, less CPU time, or less memory): the synced KestruneFTP "
        "against the peers and the durable limit, the one without fsync against the plain limit.",
        "",
        "| | " + " | ".join(_heading(r, n) for n in columns) + " |",
        "|---|" + "---:|" * len(columns),
    ]
    for row in rows(r):
        cells = []
        for name in columns:
            value = row.figures.get(name)
            if value is None:
                cells.append("—")
                continue
            ratio = row.advantage(name) if name in PEERS else None
            if name in LIMITS:
                ratio = _limit_ratio(row, name)
            cell = row.form.format(value) + (f" ({ratio:.2f}×)" if ratio else "")
            if name in row.notes:
                cell += f", {row.notes[name]}"
            cells.append(cell)
        lines.append(f"| {row.title} | " + " | ".join(cells) + " |")
    lines += ["", "## Targets", ""] + [f"- {t.sentence}" for t in targets(r)]
    lines += ["", "## Every round", "", "| | " + " | ".join(columns) + " |",
              "|---|" + "---|" * len(columns)]
    for title, series, form in [("Upload, MB/s", r.throughput, "{:.0f}"),
                                ("CPU time, s per GiB", r.cpu, "{:.2f}"),
                                ("Upload over TLS, MB/s", r.tls_throughput, "{:.0f}"),
                                ("Uploads at once, MB/s", r.crowd, "{:.0f}"),
                                ("Uploads at once, CPU s per GiB", r.crowd_cpu, "{:.2f}"),
                                ("Sessions at once, per second", r.burst, "{:.0f}"),
                                ("Sessions at once, 99th percentile ms", r.burst_p99, "{:.1f}"),
                                ("Sessions one client, per second", r.sessions, "{:.0f}"),
                                ("LIST, ms", r.listing, "{:.1f}")]:
        if series:
            lines.append(f"| {title} | " + " | ".join(
                ", ".join(form.format(v) for v in series.get(n, [])) or "—" for n in columns) + " |")
    return "\n".join(lines) + "\n"


def _crowd_limit_method(s):
    return (f" For the {s.crowd_clients} uploads at once, the durable limit's sink takes each "
            "connection in a process of its own (as vsftpd does), so that every writer reads, "
            "writes and syncs on any core side by side with the others: "
            f"{s.crowd_clients} concurrent writers to the same disk, each with fdatasync before "
            "close.")


def _best_peer(figures, lower=False):
    present = {n: figures[n] for n in PEERS if figures.get(n)}
    if not present:
        return None, None
    name = (min if lower else max)(present, key=present.get)
    return name, present[name]


class Target:
    """One target's verdict: a sentence for the report, and a short line for its chart panel."""

    def __init__(self, row, met, sentence, short):
        self.row, self.met, self.sentence, self.short = row, met, sentence, short


def _verdict(met):
    return "**met**" if met else "**missed**"


def _ahead_of_peers(row_key, figures, what, unit, form, lower=False, extra=""):
    """The target "ahead of every peer" for one measure, or None without the figures."""
    peer, best = _best_peer(figures, lower)
    ours, free = figures.get(OURS), figures.get(NO_SYNC)
    if not ours or not best:
        return None
    met = ours <= best if lower else ours >= best
    ratio = best / ours if lower else ours / best
    f = form.format
    sentence = (f"{what}: {_verdict(met)} with {f(ours)} {unit} against the best peer's "
                f"({peer}, {f(best)} {unit}), {ratio:.2f}×")
    if free:
        sentence += f"; without fsync {f(free)} {unit}"
    return Target(row_key, met, sentence + extra + ".",
                  f"{'met' if met else 'missed'}: {ratio:.2f}× the best peer")


def targets(r):
    """One per target of the project: met or missed, with the figures that decide it."""
    out = []
    throughput = medians(r.throughput)
    ours, free = throughput.get(OURS), throughput.get(NO_SYNC)
    durable, limit = throughput.get(DURABLE_LIMIT), throughput.get(LIMIT)
    if ours and durable:
        met = ours >= DURABLE_TARGET * durable
        out.append(Target("upload", met,
                          f"Upload with every file synced before 226 at least {DURABLE_TARGET:.2f}× the "
                          f"durable loopback limit ({durable:.0f} MB/s): {_verdict(met)} with "
                          f"{ours:.0f} MB/s ({ours / durable:.2f}×).",
                          f"{'met' if met else 'missed'}: {ours / durable:.2f}× durable limit"))
    peer, best = _best_peer(throughput)
    if free and best:
        met = free >= best
        sentence = (f"Upload without fsync at least the best peer's median ({peer}, {best:.0f} MB/s): "
                    f"{_verdict(met)} with {free:.0f} MB/s ({free / best:.2f}×")
        if limit:
            sentence += f"; {free / limit:.2f}× the plain loopback limit of {limit:.0f} MB/s"
        out.append(Target("upload", met, sentence + ").",
                          f"{'met' if met else 'missed'}: no fsync {free / best:.2f}× best peer"))
    cpu = medians(r.cpu)
    s = r.settings
    p99 = medians(r.burst_p99)
    burst_extra = ""
    if p99.get(OURS):
        burst_extra = f"; 99th percentile of one session {p99[OURS]:.1f} ms (" + ", ".join(
            f"{n} {p99[n]:.1f} ms" for n in PEERS if p99.get(n)) + ")"
    failed = {n: f for n, f in r.burst_failed.items() if f}
    if failed:
        burst_extra += "; failed sessions: " + ", ".join(f"{n} {f}" for n, f in failed.items())
    out += [t for t in (
        _ahead_of_peers("cpu", cpu, "CPU time per GiB received the lowest of all servers", "s",
                        "{:.2f}", lower=True,
                        extra=f"; kestruneftpd {cpu[DAEMON]:.2f} s" if cpu.get(DAEMON) else ""),
        _ahead_of_peers("crowd", medians(r.crowd), f"{s.crowd_clients} clients uploading "
                        f"{_size(s.crowd_size)} at once, ahead of every peer", "MB/s", "{:.0f}"),
        _ahead_of_peers("burst", medians(r.burst), f"{s.burst_clients} clients running short "
                        "sessions at once, ahead of every peer", "sessions/s", "{:.0f}",
                        extra=burst_extra),
        _ahead_of_peers("crowd_peak", {k: v / 1024 for k, v in r.crowd_peak_kib.items()},
                        f"Memory of the whole server with {s.crowd_clients} clients uploading at "
                        "once below every peer's", "MB", "{:.1f}", lower=True,
                        extra=(f"; kestruneftpd, what the service runs, {r.crowd_peak_kib[DAEMON] / 1024:.1f} MB"
                               if r.crowd_peak_kib.get(DAEMON) else "")),
        _ahead_of_peers("listing", medians(r.listing), f"LIST of {s.listing_dirs:,} folders the "
                        "fastest", "ms", "{:.1f}", lower=True),
        _ahead_of_peers("sessions", medians(r.sessions), "Short sessions of one client, synced, at "
                        "least the best peer's unsynced rate", "/s", "{:.0f}"),
    ) if t]
    out += crowd_limit_targets(r)
    peak = r.peak_kib.get(OURS)
    if peak:
        small = r.ours_small_peak_kib
        growth = (peak - small) / 1024
        size = s.size // MIB
        out.append(Target("peak", peak < 50 * 1024,
                          f"Peak memory under 50 MB during the {size} MiB uploads: "
                          f"{_verdict(peak < 50 * 1024)} with {peak / 1024:.1f} MB.",
                          f"{'met' if peak < 50 * 1024 else 'missed'}: under 50 MB"))
        out.append(Target("peak", growth < 2,
                          f"No growth with file size: {_verdict(growth < 2)}: {small / 1024:.1f} MB "
                          f"after a {r.small_size // MIB} MiB upload, {peak / 1024:.1f} MB after the "
                          f"{size} MiB ones ({growth:+.1f} MB).", None))
    daemon = r.peak_kib.get(DAEMON)
    if daemon:
        met = daemon <= DAEMON_PEAK_TARGET_MB * 1024
        out.append(Target("peak", met,
                          f"Peak memory of the headless daemon at most {DAEMON_PEAK_TARGET_MB} MB "
                          f"during the {s.size // MIB} MiB uploads: {_verdict(met)} with "
                          f"{daemon / 1024:.1f} MB.",
                          f"{'met' if met else 'missed'}: daemon ≤ {DAEMON_PEAK_TARGET_MB} MB"))
    return out


def crowd_limit_targets(r):
    """Many uploads at once against the machine's limit: synced, at least DURABLE_TARGET of the
    durable limit for as many writers at once."""
    crowd = medians(r.crowd)
    ours, free, limit = crowd.get(OURS), crowd.get(NO_SYNC), crowd.get(DURABLE_AT_ONCE)
    n = r.settings.crowd_clients
    out = []
    peer, best = _best_peer(crowd)
    if free and best:
        met = free >= best
        out.append(Target("crowd", met,
                          f"{n} uploads at once without fsync at least the best peer's ({peer}, "
                          f"{best:.0f} MB/s): {_verdict(met)} with {free:.0f} MB/s ({free / best:.2f}×).",
                          f"{'met' if met else 'missed'}: no fsync {free / best:.2f}× best peer"))
    if ours and limit:
        met = ours >= DURABLE_TARGET * limit
        out.append(Target("crowd", met,
                          f"{n} uploads at once, every file synced before 226, at least "
                          f"{DURABLE_TARGET:.2f}× the durable limit for {n} writers at once "
                          f"({limit:.0f} MB/s): {_verdict(met)} with {ours:.0f} MB/s "
                          f"({ours / limit:.2f}×).",
                          f"{'met' if met else 'missed'}: {ours / limit:.2f}× durable limit at once"))
    return out


LABELS = {OURS: "KestruneFTP", NO_SYNC: "KestruneFTP no fsync", DAEMON: "kestruneftpd",
          LIMIT: "loopback limit", DURABLE_LIMIT: "durable limit",
          DURABLE_AT_ONCE: "durable limit, at once"}
COLOURS = {OURS: "#1565c0", NO_SYNC: "#64a5e8", DAEMON: "#0b3d80", "vsftpd": "#9a9a9a",
           "pure-ftpd": "#9a9a9a", "pyftpdlib": "#9a9a9a", LIMIT: "#dedede", DURABLE_LIMIT: "#dedede",
           DURABLE_AT_ONCE: "#dedede"}


def chart(r, path):
    """A panel per measure, the servers' bars side by side, KestruneFTP's in blue; under each
    panel's title its target, green when met and red when missed."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = rows(r)
    verdicts = {}
    for t in targets(r):
        if t.short:
            verdicts.setdefault(t.row, []).append(t)
    columns = 4
    lines = -(-len(panels) // columns)
    fig, axes = plt.subplots(lines, columns, figsize=(17, 4.1 * lines + 0.9), dpi=100, squeeze=False)
    for ax in axes.flat[len(panels):]:
        ax.axis("off")
    for ax, row in zip(axes.flat, panels):
        names = [n for n in (OURS, NO_SYNC, DAEMON, *PEERS, *LIMITS) if row.figures.get(n)]
        values = [row.figures[n] for n in names]
        ys = range(len(names))
        bars = ax.barh(ys, values, color=[COLOURS[n] for n in names], edgecolor="#555555",
                       linewidth=0.6, height=0.72, zorder=2)
        for bar, name in zip(bars, names):
            if name in LIMITS:
                bar.set_hatch("///")
        ax.set_yticks(list(ys), [LABELS.get(n, n) for n in names], fontsize=9)
        for label, name in zip(ax.get_yticklabels(), names):
            if name in (OURS, NO_SYNC, DAEMON):
                label.set_fontweight("bold")
                label.set_color("#0b3d80")
        ax.invert_yaxis()
        top = max(values)
        wide = top / min(values) > 30  # one server far off the others: a log scale keeps them apart
        if wide:
            ax.set_xscale("log")
            ax.set_xlim(min(values) / 2, top * 4)
        else:
            ax.set_xlim(0, top * 1.3)
        ax.bar_label(bars, [row.form.format(v) for v in values], padding=3, fontsize=8.5)
        ax.grid(axis="x", color="#e6e6e6", zorder=0)
        ax.tick_params(axis="x", labelsize=8)
        ax.set_axisbelow(True)
        for side in ("top", "right"):
            ax.spines[side].set_visible(False)
        better = "higher is better" if row.more_is_better else "lower is better"
        scale = ", log scale" if wide else ""
        ax.set_title(f"{row.short}\n{row.unit}, {better}{scale}", fontsize=10.5, loc="left")
        notes = [(t.short, "#1e7b1e" if t.met else "#b02a2a") for t in verdicts.get(row.key, [])]
        notes += [(f"{LABELS.get(n, n)}: {note}", "#b02a2a") for n, note in row.notes.items()]
        # Below the axis, where no bar can run into them.
        for i, (text, colour) in enumerate(notes):
            ax.annotate(text, xy=(0, 0), xycoords="axes fraction", xytext=(0, -20 - 12 * i),
                        textcoords="offset points", ha="left", va="top", fontsize=9, color=colour,
                        fontweight="bold")
    mode = " (quick mode: the figures mean nothing)" if r.settings.quick else ""
    fig.suptitle(f"KestruneFTP (blue) against vsftpd, pure-ftpd, pyftpdlib (grey) and the loopback "
                 f"limits (hatched) on one machine, {r.date}{mode}", fontsize=13, x=0.01, ha="left")
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    fig.savefig(path)
    plt.close(fig)
