"""The spectra end to end against SciPy: recordings made here are run
through tarnvel --psd (in a new session, -n: it never waits for a key), and
PREFIX.psd.csv is compared with scipy.signal.welch (window='hann', nperseg,
noverlap=nperseg/2, detrend='constant', scaling='density') on the same
values: every bin within 1e-9 relative where the density is above 1e-12 of
its peak. The summary's rms from the density is checked against what the
signal's power is (white noise: its rms; a sine of amplitude A: A/sqrt 2).

  welch_vs_scipy.py TARNVEL SCRATCH
"""
import math
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import scipy.signal as ss

TARNVEL, SCRATCH = sys.argv[1], sys.argv[2]
failures = []
worst = 0.0


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def write_recording(path, values, dt_ms, stamps=None, header="a recording made by the spectra test\n"):
    """values: rows x channels (floats or strings); stamps in ms, or i * dt_ms."""
    with open(path, "w") as f:
        f.write(header)
        for i, row in enumerate(values):
            ms = stamps[i] if stamps is not None else i * dt_ms
            s = int(ms // 1000)
            clock = "+%02d:%02d:%02d" % (s // 3600 % 24, s // 60 % 60, s % 60)
            f.write(clock + " " + repr(float(ms)) + " " + " ".join(v if isinstance(v, str) else repr(float(v)) for v in row) + "\n")


def run(folder, args):
    """Runs tarnvel in folder; returns (status, transcript)."""
    with open(os.path.join(folder, "stdout"), "w") as out:
        r = subprocess.run([TARNVEL, "-n"] + args, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.STDOUT, start_new_session=True, timeout=600)
    with open(os.path.join(folder, "stdout")) as f:
        return r.returncode, f.read()


def fresh(name):
    d = os.path.join(SCRATCH, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def significant(text):
    """The significant digits of a number's text."""
    m = text.lstrip("-").split("e")[0].replace(".", "").lstrip("0").rstrip("0")
    return m or "0"


def read_csv(path):
    with open(path, newline="") as f:
        lines = f.read().split("\n")
    check(lines[-1] == "", path + ": ends with a line end")
    header = lines[0].split(",")
    rows = [l.split(",") for l in lines[1:-1]]
    # Every number the shortest text that reads back as its double.
    for r in rows[:50] + rows[-50:]:
        for t in r:
            if t:
                check(significant(t) == significant(repr(float(t))), "not shortest: " + t)
    return header, rows


def summary_rms(transcript):
    """name -> (rms from the density, rms about the mean, used, total)."""
    out = {}
    for m in re.finditer(r"^  (\S+) +(\S+) \S+ +(\S+) \S+ +(\d+) of (\d+) $", transcript, re.M):
        out[m.group(1)] = (float(m.group(2)), float(m.group(3)), int(m.group(4)), int(m.group(5)))
    return out


def compare(name, data, fs, nperseg, args, scale=1.0, expect_rms=None, units="G"):
    """data: rows x channels of volts. Runs the program, compares every channel."""
    global worst
    d = fresh(name)
    dt_ms = 1000.0 / fs
    write_recording(os.path.join(d, "rec.txt"), data, dt_ms)
    nch = data.shape[1]
    status, text = run(d, ["--columns=auto", "--skip=auto", "--start=zero", "--scale=%r" % scale] + args +
                       ["rec.txt", "out"])
    check(status == 0, name + ": status %d\n%s" % (status, text[-800:]))
    if status != 0:
        return
    header, rows = read_csv(os.path.join(d, "out.psd.csv"))
    check(header == ["frequency (Hz)"] + ["ch%d (%s^2/Hz)" % (k, units) for k in range(1, nch + 1)],
          name + ": header " + ",".join(header))
    table = np.array([[float(t) for t in r] for r in rows])
    check(table.shape == (nperseg // 2 + 1, nch + 1), name + ": shape %s" % (table.shape,))
    # The plot has a spectrum panel beside each trace.
    with open(os.path.join(d, "out.svg"), encoding="utf-8") as f:
        check(f.read().count(units + "\u00b2/Hz, Hz</text>") == nch, name + ": a spectrum panel a channel in out.svg")
    # The rate as the program has it: from the first two stamps as written.
    fs_prog = 1000.0 / (float(repr(1 * dt_ms)) - 0.0)
    rms = summary_rms(text)
    segs = (len(data) - nperseg // 2) // (nperseg // 2)
    for k in range(nch):
        x = data[:, k] * scale
        f, p = ss.welch(x, fs=fs_prog, window="hann", nperseg=nperseg, noverlap=nperseg // 2, detrend="constant",
                        scaling="density")
        check(np.max(np.abs(table[:, 0] - f) / np.maximum(f, 1e-300)) <= 1e-14, name + ": frequencies")
        got = table[:, k + 1]
        keep = p > 1e-12 * p.max()
        rel = np.max(np.abs(got[keep] - p[keep]) / p[keep])
        worst = max(worst, rel)
        check(rel <= 1e-9, "%s ch%d: relative difference %.3g" % (name, k + 1, rel))
        r = rms.get("ch%d" % (k + 1))
        check(r is not None and r[2] == segs and r[3] == segs, "%s ch%d: summary %s (segments %d)" % (name, k + 1, r, segs))
        if r is None:
            continue
        band = math.sqrt(np.sum(p[1:]) * (f[1] - f[0]))
        check(abs(r[0] - band) <= 1e-5 * band, "%s ch%d: rms from the density %g, not %g" % (name, k + 1, r[0], band))
        sd = np.std(x)
        check(abs(r[1] - sd) <= 1e-5 * sd, "%s ch%d: rms about the mean %g, not %g" % (name, k + 1, r[1], sd))
        if expect_rms is not None:
            e = expect_rms[k]
            check(abs(r[0] - e) <= 0.01 * e, "%s ch%d: rms from the density %g, expected %g" % (name, k + 1, r[0], e))


rng = np.random.default_rng(20261213)
t = lambda n, fs: np.arange(n) / fs

# White noise, not a whole number of segments (the tail is not used): its
# rms from the density is its rms.
x = rng.standard_normal((100000, 1)) * 0.3
compare("white", x, 1000.0, 2048, ["--psd"], expect_rms=[np.std(x[:, 0])])

# Band-limited noise at 2048 samples/s, twenty channels, --psd=4 (512-point
# segments), a scale factor and a unit of their own.
b, a = ss.butter(6, [100, 300], btype="band", fs=2048.0)
x = ss.lfilter(b, a, rng.standard_normal((30000, 20)), axis=0)
compare("band20", x, 2048.0, 512, ["--psd=4", "--units=m/s2"], scale=9.81, units="m/s2")

# Sines: between bins (amplitude A gives A / sqrt 2), exactly on a bin
# (1024 samples/s, 1 Hz: bin 100), at several rates and resolutions.
sines = [
    ("sine_between", 1000.0, 2048, ["--psd"], 123.4, 3.0, 20000),
    ("sine_on_bin", 1024.0, 1024, ["--psd=1"], 100.0, 2.0, 10240),
    ("sine_5000", 5000.0, 4096, ["--psd=1.2"], 1234.5, 0.5, 50000),
    ("sine_500", 500.0, 256, ["--psd=2"], 77.7, 1.5, 3000),
    ("sine_one_segment", 1000.0, 2048, ["--psd"], 50.3, 1.0, 2048),
    ("sine_short_tail", 1000.0, 64, ["--psd=16"], 201.0, 1.0, 64 * 10 + 31),
]
for name, fs, n, args, freq, amp, rows in sines:
    x = (amp * np.sin(2 * np.pi * freq * t(rows, fs) + 0.3)).reshape(-1, 1)
    compare(name, x, fs, n, args, expect_rms=[amp / math.sqrt(2)] if rows >= 10 * n else None)

# Twenty channels of everything at once.
n = 40000
cols = [rng.standard_normal(n) * (k + 1) * 0.1 if k % 2 else (k + 1) * np.sin(2 * np.pi * (10 + 17.3 * k) * t(n, 1000.0))
        for k in range(20)]
compare("mixed20", np.array(cols).T + 0.5, 1000.0, 2048, ["--psd"])


def segments_ref(x, fs, nperseg, skip):
    """The mean of the periodograms of the segments not in `skip`."""
    step = nperseg // 2
    ps = []
    for i, s in enumerate(range(0, len(x) - nperseg + 1, step)):
        if i in skip:
            continue
        f, p = ss.welch(x[s:s + nperseg], fs=fs, window="hann", nperseg=nperseg, noverlap=step, detrend="constant",
                        scaling="density")
        ps.append(p)
    return f, np.mean(ps, axis=0), len(ps)


# Segments that span a break in the stamps, or hold a value that is no
# number, are left out and counted; the others are averaged as ever.
d = fresh("gaps")
fs, nper, rows = 1000.0, 256, 5000
x = rng.standard_normal((rows, 2))
stamps = [float(i) for i in range(rows)]
for i in range(1000, rows):
    stamps[i] += 5.0  # five samples missing before row 1000
vals = [[repr(float(v)) for v in r] for r in x]
vals[3000][1] = "nan"
vals[4000] = vals[4000][:1]  # channel 2's value missing
write_recording(os.path.join(d, "rec.txt"), vals, 1.0, stamps=stamps)
status, text = run(d, ["--columns=2", "--skip=1", "--start=zero", "--scale=1", "--psd=4", "rec.txt", "out"])
check(status == 0, "gaps: status %d" % status)
header, rows_ = read_csv(os.path.join(d, "out.psd.csv"))
table = np.array([[float(t) for t in r] for r in rows_])
total = (rows - 128) // 128
# Row 1000's step is broken: segments starting at s with s < 1000 <= s + 255.
broken = {i for i in range(total) if i * 128 < 1000 <= i * 128 + 255}
bad = {i for i in range(total) if i * 128 <= 3000 <= i * 128 + 255}
short = {i for i in range(total) if i * 128 <= 4000 <= i * 128 + 255}
rms = summary_rms(text)
for k, skip in ((0, broken), (1, broken | bad | short)):
    f, p, used = segments_ref(x[:, k], fs, nper, skip)
    keep = p > 1e-12 * p.max()
    rel = np.max(np.abs(table[keep, k + 1] - p[keep]) / p[keep])
    worst = max(worst, rel)
    check(rel <= 1e-9, "gaps ch%d: relative difference %.3g" % (k + 1, rel))
    r = rms.get("ch%d" % (k + 1))
    check(r is not None and r[2] == used and r[3] == total, "gaps ch%d: summary %s, expected %d of %d" % (k + 1, r, used, total))

# Stamps that pass midnight (from the last second of a day on) break
# nothing.
d = fresh("midnight")
x = rng.standard_normal((6000, 1))
write_recording(os.path.join(d, "rec.txt"), x, 1.0, stamps=[(86399000.0 + i) % 86400000.0 for i in range(6000)])
status, text = run(d, ["--columns=1", "--skip=1", "--start=zero", "--scale=1", "--psd=4", "rec.txt", "out"])
check(status == 0, "midnight: status %d" % status)
header, rows_ = read_csv(os.path.join(d, "out.psd.csv"))
f, p, used = segments_ref(x[:, 0], 1000.0, 256, set())
got = np.array([float(r[1]) for r in rows_])
keep = p > 1e-12 * p.max()
check(np.max(np.abs(got[keep] - p[keep]) / p[keep]) <= 1e-9, "midnight: the densities")
check(summary_rms(text).get("ch1", (0, 0, 0, 0))[2:] == (used, used), "midnight: every segment used")

# What is refused, and what is skipped with a warning (the run converts).
x = rng.standard_normal((3000, 1))
cases = [
    # args, status, in the transcript, psd.csv written
    (["--psd=500"], 1, "--psd=500: a resolution of 500 Hz is not below the Nyquist frequency of the recording, 500 Hz"
                       " (1000 samples/s)", False),
    (["--psd=0.0005"], 1, "needs segments of over 1048576 points (2^20)", False),
    (["--psd=0"], 2, "tarnvel: invalid value '0' for --psd: a frequency resolution in Hz, above 0\n"
                     "Try 'tarnvel --help' for more information.", False),
    (["--psd=-2"], 2, "invalid value '-2' for --psd", False),
    (["--psd=nan"], 2, "invalid value 'nan' for --psd", False),
    (["--psd=4Hz"], 2, "invalid value '4Hz' for --psd", False),
    (["--psd=4", "--psd=8"], 2, "--psd given twice: give each answer once", False),
    (["--psd", "--psd"], 0, "Spectra (Welch, Hann, 2048-point segments, 50% overlap; 0.488281 Hz; band 0.488281-500 Hz)",
     True),
    (["--psd=0.2"], 0, "no spectra (--psd): 3000 records, fewer than one segment of 4096 points", False),
    (["--psd=499"], 0, "Spectra (Welch, Hann, 2-point segments, 50% overlap; 500 Hz; band 500-500 Hz)", True),
]
for args, want_status, says, written in cases:
    d = fresh("refused")
    write_recording(os.path.join(d, "rec.txt"), x, 1.0)
    status, text = run(d, ["--columns=1", "--skip=1", "--start=zero", "--scale=1"] + args + ["rec.txt", "out"])
    check(status == want_status, "%s: status %d, not %d" % (args, status, want_status))
    check(says in text, "%s: transcript lacks %r:\n%s" % (args, says, text[-600:]))
    check(os.path.exists(os.path.join(d, "out.psd.csv")) == written, "%s: out.psd.csv" % args)
    if want_status == 0:
        check(os.path.exists(os.path.join(d, "out.1")), "%s: the run converts" % args)
        with open(os.path.join(d, "out.run")) as f:
            record = f.read()
        check(("Spectra (" in record) == written and ("no spectra" in record) != written,
              "%s: the run record holds the spectra's lines" % args)

# One record: no interval is known; a warning, and the run converts.
d = fresh("one_record")
write_recording(os.path.join(d, "rec.txt"), [[1.0]], 1.0)
status, text = run(d, ["--columns=1", "--skip=1", "--start=zero", "--scale=1", "--psd", "rec.txt", "out"])
check(status == 0 and "no spectra (--psd): the sample interval is not known" in text, "one record: " + text[-400:])
check(not os.path.exists(os.path.join(d, "out.psd.csv")), "one record: no out.psd.csv")

# The same spectra, byte for byte, with the portable transform as with the
# AVX2 one.
d = fresh("portable")
write_recording(os.path.join(d, "rec.txt"), rng.standard_normal((20000, 3)), 0.5)
outs = []
for env in ({}, {"TARNVEL_NO_AVX2": "1"}):
    old = dict(os.environ)
    os.environ.update(env)
    status, _ = run(d, ["--columns=3", "--skip=1", "--start=zero", "--scale=1", "--psd=1", "rec.txt", "out"])
    os.environ.clear()
    os.environ.update(old)
    with open(os.path.join(d, "out.psd.csv"), "rb") as f:
        outs.append(f.read())
check(outs[0] == outs[1], "the portable transform's spectra differ from the AVX2 one's")

print("largest relative difference from scipy.signal.welch: %.3g" % worst)
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all agree")
