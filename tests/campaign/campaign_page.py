"""A campaign's table and page, held against references others wrote: its
figures against pandas reading the channel files, its page in a real
browser (headless Chromium): the rows, every plot loaded, sorting by a
click, and names that are markup shown as typed and never run.

    python3 campaign_page.py TARNVEL SCRATCH
"""
import math
import os
import shutil
import subprocess
import sys

import pandas as pd
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

tarnvel, scratch = sys.argv[1], sys.argv[2]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(os.path.join(scratch, "data", "rig a"))
os.makedirs(os.path.join(scratch, "data", "rig b"))
MARKUP = "<b>&\"x'<img src=y onerror=\"window.injected=1\">.txt"


def recording(rows, amplitude, seed):
    lines = ["Drop test %d" % seed, "time(+hr:min:sec) time(msec) A(V) B(V) C(V)"]
    for i in range(rows):
        s = amplitude * math.sin(0.05 * i + seed)
        r = 0.001 * ((i * 13 + seed) % 101) - 0.05
        q = 0.25 if (i // 40 + seed) % 2 else -0.25
        lines.append("+10:%02d:%02d.%03d %d %.6f %.6f %.6f" % (seed, i // 1000 % 60, i % 1000, i, s, r, q))
    return "\n".join(lines) + "\n"


files = {"run one.txt": (900, 0.5, 1), "essai été.txt": (700, 0.2, 2), "rig a/drop.txt": (500, 0.8, 3),
         "rig b/drop.txt": (600, 0.1, 4), MARKUP: (800, 0.3, 5)}
for name, (rows, a, seed) in files.items():
    with open(os.path.join(scratch, "data", name), "w", encoding="utf-8") as f:
        f.write(recording(rows, a, seed))
with open(os.path.join(scratch, "data", "broken.txt"), "w") as f:
    f.write("no recording here\n")
open(os.path.join(scratch, "data", "empty.txt"), "w").close()

r = subprocess.run([tarnvel, "--batch", "--scale=10", "--out=out", "data"], cwd=scratch, stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True, timeout=300)
said = r.stdout.decode("utf-8", "replace")
assert r.returncode == 1, said
out = os.path.join(scratch, "out")

# ---- The table against pandas on the channel files ----
table = pd.read_csv(os.path.join(out, "campaign.csv"), keep_default_na=False)
ok = table[table["status"] == "ok"]
assert len(ok) == 5 * 3, table
assert sorted(table[table["status"] == "failed"]["file"]) == ["data/broken.txt", "data/empty.txt"]
prefix = {"data/run one.txt": "run one", "data/essai été.txt": "essai été", "data/rig a/drop.txt": "rig a/drop",
          "data/rig b/drop.txt": "rig b/drop", "data/" + MARKUP: MARKUP[:-4]}
for _, row in ok.iterrows():
    ch = pd.read_csv(os.path.join(out, "%s.%d" % (prefix[row["file"]], int(row["channel"]))), sep=r"\s+",
                     header=None)
    v = ch[1].to_numpy()
    assert int(row["rows"]) == len(v), row
    assert float(row["min"]) == v.min() and float(row["max"]) == v.max(), row
    for col, want in (("mean", v.mean()), ("RMS", math.sqrt((v * v).mean())), ("SD", v.std()),
                      ("peak", abs(v).max())):
        got = float(row[col])
        assert abs(got - want) <= 1e-12 * max(1.0, abs(want)), (row["file"], col, got, want)
    assert abs(float(row["crest factor"]) - abs(v).max() / math.sqrt((v * v).mean())) < 1e-12
    assert abs(float(row["duration (s)"]) - len(v) * 0.001) < 1e-12

# ---- The page in the browser ----
opts = webdriver.ChromeOptions()
opts.binary_location = "/usr/bin/chromium"
for a in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1280,900"):
    opts.add_argument(a)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
try:
    driver.get("file://" + os.path.join(out, "campaign.html"))
    body = driver.find_elements(By.CSS_SELECTOR, "table.campaign tbody tr")
    assert len(body) == len(table), (len(body), len(table))
    summary = driver.find_element(By.ID, "summary").text
    assert summary.startswith("5 files converted, 2 failed"), summary
    # Every plot loaded.
    images = driver.execute_script(
        "return Array.from(document.images).map(i => [i.complete, i.naturalWidth, i.alt]);")
    assert len(images) == 5, images
    for complete, width, alt in images:
        assert complete and width > 0, (alt, width)
    # The markup in a name shown as typed, and nothing of it ran.
    assert driver.execute_script("return window.injected === undefined;")
    assert driver.execute_script("return document.querySelectorAll('b, img[src=y]').length;") == 0
    links = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "table.campaign td a")]
    assert "data/" + MARKUP in links, links
    # Sorting by RMS: a click orders the rows up, a second one down; the
    # rows without figures last.
    heads = driver.find_elements(By.CSS_SELECTOR, "table.campaign th")
    rms = [h.text for h in heads].index("RMS")
    for turn, sign in ((1, 1), (2, -1)):
        heads[rms].click()
        cells = driver.execute_script(
            "return Array.from(document.querySelectorAll('table.campaign tbody tr'))"
            ".map(r => r.cells[%d].getAttribute('data-v'));" % rms)
        nums = [float(c) for c in cells if c is not None]
        assert len(nums) == 15 and cells[-2:] == [None, None], cells
        assert nums == sorted(nums, reverse=sign < 0), (turn, nums)
    # A link from the table goes to the recording's section.
    driver.find_element(By.LINK_TEXT, "data/rig b/drop.txt").click()
    assert driver.execute_script("return location.hash;").startswith("#rec"), driver.current_url
    os.makedirs(os.path.join(scratch, "shots"), exist_ok=True)
    driver.save_screenshot(os.path.join(scratch, "shots", "page.png"))
finally:
    driver.quit()
print("campaign page: ok")
