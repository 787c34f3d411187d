"""The benchmark's table, its verdict on each target, and the chart of ratios."""
import statistics

OURS = "KestruneFTP"
NO_SYNC = "KestruneFTP, no fsync"
DAEMON = "kestruneftpd"
DAEMON_PEAK_TARGET_MB = 12
PEERS = ["vsftpd", "pure-ftpd", "pyftpdlib"]
LIMIT = "loopback limit"
MIB = 1024 * 1024


class Results:
    def __init__(self, settings):
        self.settings = settings
        self.throughput = {}  # name -> MB/s of each round
        self.tls_throughput = {}  # name -> MB/s of each round over TLS
        self.peak_kib = {}  # name -> peak resident KiB over the upload rounds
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


class Row:
    def __init__(self, title, short, figures, more_is_better, form):
        self.title, self.short, self.figures = title, short, figures
        self.more_is_better, self.form = more_is_better, form

    def advantage(self, other):
        """How many times better KestruneFTP does than `other`: above 1 means better."""
        ours, theirs = self.figures.get(OURS), self.figures.get(other)
        if not ours or not theirs:
            return None
        return ours / theirs if self.more_is_better else theirs / ours


def rows(r):
    s = r.settings
    size = f"{s.size // MIB} MiB" if s.size < 1024 * MIB else f"{s.size // (1024 * MIB)} GiB"
    return [
        Row(f"Upload of {size}, MB/s (median of {s.rounds})", "Upload\nthroughput",
            {k: median(v) for k, v in r.throughput.items()}, True, "{:.0f}"),
        Row(f"Upload of {size} over TLS (AUTH TLS, PROT P), MB/s (median of {s.rounds})",
            "Upload over\nTLS", {k: median(v) for k, v in r.tls_throughput.items()}, True, "{:.0f}"),
        Row("Peak resident memory during the uploads, MB", "Peak memory\nduring upload",
            {k: v / 1024 for k, v in r.peak_kib.items() if k != LIMIT}, False, "{:.1f}"),
        Row(f"Short sessions per second ({s.sessions}, median of {s.session_rounds})",
            "Short sessions\nper second", {k: median(v) for k, v in r.sessions.items()}, True, "{:.0f}"),
        Row(f"LIST of {s.listing_dirs:,} folders, ms to the last byte (median of {s.listing_rounds})",
            f"LIST of {s.listing_dirs:,}\nfolders", {k: median(v) for k, v in r.listing.items()},
            False, "{:.1f}"),
    ]


def _columns(r):
    present = set(r.throughput) | set(r.tls_throughput) | set(r.sessions) | set(r.listing)
    return [n for n in (OURS, DAEMON, *PEERS, LIMIT, NO_SYNC) if n in present]


def _heading(r, name):
    if name == NO_SYNC:
        return "KestruneFTP without fsync (for comparison)"
    if name == DAEMON:
        return f"kestruneftpd {r.versions.get(name, '')}".strip() + " (no window libraries)"
    return f"{name} {r.versions.get(name, '')}".strip()


def markdown(r):
    s = r.settings
    columns = _columns(r)
    facts = r.facts
    lines = [f"# Benchmarks, {r.date}" + (" (quick mode: checks that each step works; the figures "
                                          "mean nothing)" if s.quick else ""), ""]
    lines += [
        f"KestruneFTP at commit {facts.get('commit', '?')}, headless, against its peers on one machine "
        f"({facts.get('cpu', '?')}, Linux {facts.get('kernel', '?')}); load average "
        f"{r.load[0]:.2f} before and {r.load[1]:.2f} after; the run took {r.seconds:.0f} s.",
        "",
        f"- Upload: a file of random bytes sent with curl {facts.get('curl', '')} in active mode "
        f"(`-T FILE --ftp-port 127.0.0.1`); one warm-up, then {s.rounds} rounds in rotating order, "
        "`sync` before each; every stored file's SHA-256 is checked. For the loopback limit curl "
        "sends the same bytes over one loopback TCP connection straight into a file, with no FTP: "
        "one HTTP PUT to a sink that only reads and writes (bench/loopback_limit.c).",
        "- Upload over TLS: the same file sent with Python's FTP_TLS (OpenSSL) in active mode, "
        "after `AUTH TLS`, `PBSZ 0`, `PROT P`, in blocks of 1 MiB; both servers hold the same "
        "self-signed ECDSA P-256 certificate, and vsftpd runs with `ssl_enable=YES`. Only vsftpd "
        "of the peers is measured here.",
        "- Memory: the peak resident size (VmHWM) of the server process and of every process it "
        "forked, added up, sampled every 50 ms during the upload rounds.",
        "- Sessions: Python's ftplib, one after another: connect, USER, PASS, TYPE I, PORT, STOR of "
        "1 KiB, QUIT (pure-ftpd lets an anonymous user in at USER, so it is spared the PASS).",
        "- Listing: LIST in an open session, from the command to the listing's last byte.",
        "- KestruneFTP is `kestruneftp --headless`, the program that also has the window; "
        "kestruneftpd is the same server built without the window's libraries, as the service "
        "runs it.",
        "- KestruneFTP syncs every stored file to disk before it answers 226; none of the peers "
        "does. The column without fsync runs the same binary under eatmydata, to show what that "
        "durability costs; it is not what users get.",
        "",
        "Each ratio compares KestruneFTP with that column, turned so that **above 1 means "
        "KestruneFTP does better** (faster, or less memory).",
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
            ratio = row.advantage(name) if name in (*PEERS, LIMIT) else None
            cells.append(row.form.format(value) + (f" ({ratio:.2f}×)" if ratio else ""))
        lines.append(f"| {row.title} | " + " | ".join(cells) + " |")
    lines += ["", "## Targets", ""] + [f"- {t}" for t in targets(r)]
    lines += ["", "## Every round", "", "| | " + " | ".join(columns) + " |",
              "|---|" + "---|" * len(columns)]
    for title, series, form in [("Upload, MB/s", r.throughput, "{:.0f}"),
                                ("Upload over TLS, MB/s", r.tls_throughput, "{:.0f}"),
                                ("Sessions per second", r.sessions, "{:.0f}"),
                                ("LIST, ms", r.listing, "{:.1f}")]:
        lines.append(f"| {title} | " + " | ".join(
            ", ".join(form.format(v) for v in series.get(n, [])) or "—" for n in columns) + " |")
    return "\n".join(lines) + "\n"


def _best_peer(figures):
    present = {n: figures[n] for n in PEERS if figures.get(n)}
    if not present:
        return None, None
    name = max(present, key=present.get)
    return name, present[name]


def targets(r):
    """One line per target of the project: met or missed, with the figures that decide it."""
    throughput = {k: median(v) for k, v in r.throughput.items()}
    sessions = {k: median(v) for k, v in r.sessions.items()}
    out = []
    for name, figures, unit, what in [(OURS, throughput, "MB/s", "Throughput"),
                                      (OURS, sessions, "/s", "Session rate")]:
        peer, best = _best_peer(figures)
        ours, free = figures.get(OURS), figures.get(NO_SYNC)
        if not ours or not best:
            continue
        line = (f"{what} at least the best peer's ({peer}, {best:.0f} {unit}): "
                f"{_verdict(ours >= best)} with {ours:.0f} {unit} ({ours / best:.2f}×)")
        if free:
            line += f"; without fsync {free:.0f} {unit} ({free / best:.2f}×)"
            line += _cause(ours >= best, free >= best)
        out.append(line + ".")
    limit, ours, free = throughput.get(LIMIT), throughput.get(OURS), throughput.get(NO_SYNC)
    if ours and limit:
        line = (f"Throughput at least 90 % of the loopback limit ({limit:.0f} MB/s): "
                f"{_verdict(ours >= 0.9 * limit)} at {100 * ours / limit:.0f} %")
        if free:
            line += f"; without fsync {100 * free / limit:.0f} %"
            line += _cause(ours >= 0.9 * limit, free >= 0.9 * limit)
        out.append(line + ".")
    peak = r.peak_kib.get(OURS)
    if peak:
        small = r.ours_small_peak_kib
        growth = (peak - small) / 1024
        size = r.settings.size // MIB
        out.append(f"Peak memory under 50 MB during the {size} MiB uploads: "
                   f"{_verdict(peak < 50 * 1024)} with {peak / 1024:.1f} MB.")
        out.append(f"No growth with file size: {_verdict(growth < 2)}: {small / 1024:.1f} MB after a "
                   f"{r.small_size // MIB} MiB upload, {peak / 1024:.1f} MB after the {size} MiB ones "
                   f"({growth:+.1f} MB).")
    daemon = r.peak_kib.get(DAEMON)
    if daemon:
        out.append(f"Peak memory of the headless daemon at most {DAEMON_PEAK_TARGET_MB} MB during the "
                   f"{r.settings.size // MIB} MiB uploads: "
                   f"{_verdict(daemon <= DAEMON_PEAK_TARGET_MB * 1024)} with {daemon / 1024:.1f} MB.")
    return out


def _cause(met, met_without_sync):
    if not met and met_without_sync:
        return ": the sync of each file to disk is what misses it"
    return ""


def _verdict(met):
    return "**met**" if met else "**missed**"


def chart(r, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    groups = rows(r)
    others = [n for n in (*PEERS, LIMIT) if n in _columns(r)]
    colours = {"vsftpd": "#4C72B0", "pure-ftpd": "#DD8452", "pyftpdlib": "#55A868", LIMIT: "#8C8C8C"}
    width = 0.8 / len(others)
    fig, ax = plt.subplots(figsize=(10, 5.6), dpi=110)
    values = []
    marked = False
    for i, name in enumerate(others):
        xs, ys, free_xs, free_ys = [], [], [], []
        for g, row in enumerate(groups):
            ratio = row.advantage(name)
            if ratio is None:
                continue
            x = g - 0.4 + width * (i + 0.5)
            xs.append(x)
            ys.append(ratio)
            theirs, free = row.figures.get(name), row.figures.get(NO_SYNC)
            if free and theirs and row.more_is_better:
                free_xs.append(x)
                free_ys.append(free / theirs)
        values += ys + free_ys
        label = f"against {name}" if name != LIMIT else "against the loopback limit (target 0.90×)"
        bars = ax.bar(xs, ys, width * 0.9, label=label, color=colours.get(name, "#999999"), zorder=2)
        # Inside the bar's top, where the marks and the target line above it cannot cover them.
        ax.bar_label(bars, [f"{y:.2f}×" for y in ys], fontsize=8, padding=-11, color="white",
                     fontweight="bold")
        if free_xs:
            ax.scatter(free_xs, free_ys, marker="_", s=260, linewidths=2.2, color="black", zorder=3,
                       label=None if marked else "the same without fsync (eatmydata)")
            marked = True
    ax.set_yscale("log")
    low, high = min(values + [0.5]) / 1.5, max(values + [2.0]) * 1.5
    ax.set_ylim(low, high)
    ticks = [t for t in (0.05, 0.1, 0.2, 0.5, 0.75, 1, 1.5, 2, 5, 10, 20, 50) if low <= t <= high]
    ax.set_yticks(ticks, [f"{t:g}×" for t in ticks])
    ax.minorticks_off()
    ax.axhline(1.0, color="black", linewidth=1, zorder=1)
    if LIMIT in others:
        x = -0.4 + width * (others.index(LIMIT) + 0.5)
        ax.plot([x - width / 2, x + width / 2], [0.9, 0.9], color="#c0392b", linestyle="--", linewidth=1.5,
                zorder=3)
        ax.text(x + width / 2, 0.9, " target", color="#c0392b", fontsize=7, va="center", zorder=3)
    ax.axhspan(1.0, high, color="#e8f4e8", zorder=0)
    ax.axhspan(low, 1.0, color="#fbeaea", zorder=0)
    ax.text(len(groups) - 0.55, high / 1.08, "KestruneFTP better", ha="right", va="top", fontsize=9,
            color="#2d6a2d")
    ax.text(len(groups) - 0.55, low * 1.08, "KestruneFTP worse", ha="right", va="bottom", fontsize=9,
            color="#8a2d2d")
    ax.set_xticks(range(len(groups)), [row.short for row in groups])
    ax.set_xlim(-0.5, len(groups) - 0.5)
    ax.set_ylabel("KestruneFTP's figure against the other's\n(log scale; above 1 = KestruneFTP better)")
    mode = " (quick mode: the figures mean nothing)" if r.settings.quick else ""
    ax.set_title(f"KestruneFTP against its peers on one machine, {r.date}{mode}")
    ax.legend(loc="upper left", fontsize=8, framealpha=0.95)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
