"""The table read back by the readers its users have: pandas' default
reader, pandas' round-trip reader, NumPy and Python's float. Every reader
must give the same double for every value, and that double must be the
product of the reading and the scale factor as written (exact decimal
arithmetic, rounded once) wherever that product has at most 15 significant
digits, written in those digits; the rest are the binary product.

    table_readers.py TARNVEL WORKDIR
"""
import os
import random
import subprocess
import sys
from decimal import Decimal

import numpy as np
import pandas as pd

tarnvel, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
rng = random.Random(7)
scales = ["9.81", "10", "0.5", "-2", "1000", "0.0981", "123.456"]
rows = []
for r in range(3000):
    vals = []
    for k in range(len(scales)):
        kind = rng.randrange(4)
        if kind == 0:
            v = "%.6f" % rng.uniform(-5, 5)          # a 16-bit converter's volts, six decimals
        elif kind == 1:
            v = "%.4f" % rng.uniform(-0.01, 0.01)    # small readings
        elif kind == 2:
            v = "%.3e" % rng.uniform(-10, 10)        # exponent form
        else:
            v = "%.9f" % rng.uniform(-1, 1)          # long readings
        vals.append(v)
    rows.append(vals)
with open(os.path.join(work, "rec.txt"), "w") as f:
    f.write("header\n")
    for r, vals in enumerate(rows):
        f.write("+0:0:0 %d %s\n" % (r, " ".join(vals)))
for name in os.listdir(work):
    if name.startswith("t."):
        os.remove(os.path.join(work, name))
subprocess.run([tarnvel, "-n", "--csv", "-c", str(len(scales)), "-s1", "--start=zero",
                "--scale=" + ",".join(scales), "rec.txt", "t"], cwd=work, check=True,
               stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, start_new_session=True)
csv = os.path.join(work, "t.csv")
default = pd.read_csv(csv).to_numpy()
round_trip = pd.read_csv(csv, float_precision="round_trip").to_numpy()
numpy = np.loadtxt(csv, delimiter=",", skiprows=1)
with open(csv) as f:
    next(f)
    text = [line.rstrip("\r\n").split(",") for line in f]
plain = np.array([[float(x) for x in row] for row in text])
for name, a in (("pandas default", default), ("pandas round_trip", round_trip), ("numpy", numpy)):
    if not np.array_equal(a.view(np.int64), plain.view(np.int64)):
        bad = np.argwhere(a.view(np.int64) != plain.view(np.int64))[0]
        sys.exit("%s reads %r as %r, float as %r" % (name, text[bad[0]][bad[1]], a[tuple(bad)], plain[tuple(bad)]))
exact = 0
for r, vals in enumerate(rows):
    for k, v in enumerate(vals):
        product = Decimal(v) * Decimal(scales[k])
        digits = product.normalize().as_tuple().digits
        got = text[r][k + 1]
        if len(digits) <= 15 and 1e-9 <= abs(float(v)) < 2 ** 20 and len(Decimal(v).normalize().as_tuple().digits) <= 15:
            exact += 1
            if float(got) != float(product):
                sys.exit("row %d channel %d: %s x %s is %s, the table says %s" % (r, k + 1, v, scales[k], product, got))
            if len(Decimal(got).normalize().as_tuple().digits) > 15:
                sys.exit("row %d channel %d: %s is longer than the product %s" % (r, k + 1, got, product))
        elif float(got) != float(v) * float(scales[k]):
            sys.exit("row %d channel %d: %s x %s, binary %r, the table says %s" % (r, k + 1, v, scales[k],
                                                                               float(v) * float(scales[k]), got))
if exact < len(rows) * len(scales) // 2:
    sys.exit("only %d values took the exact product" % exact)
print("%d values, %d exact decimal products, every reader alike" % (len(rows) * len(scales), exact))
