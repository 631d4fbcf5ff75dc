#!/usr/bin/env python3
"""Compares `selvaro-cli heroes --json` output with a reference extraction of the same build.

    selvaro-cli heroes --data DIR --json > en.json
    tools/compare_heroes.py en.json --herodata reference-herodata.json.xz \
        [--strings reference-gamestrings-enus.json.xz] [--diff N]

Reports heroes found, hero names, talent tiers (ids and columns per tier), talent names and
tooltips equal to the reference after normalising markup and white space, and values that were
not computed ("????"). Without --strings (a language the reference has no texts for) names and
tooltips are counted as present when they are not empty and not an unresolved text key.
"""
import argparse
import json
import lzma
import re
import sys

LEVELS = ["level1", "level4", "level7", "level10", "level13", "level16", "level20"]


def load(path):
    opener = lzma.open if path.endswith(".xz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        return json.load(f)


def normalise(text):
    text = re.sub(r"<n\s*/>", " ", text, flags=re.I)
    text = re.sub(r"~~[^~]*~~", "", text)  # per-level scaling notes the game does not print
    text = re.sub(r"<[^>]*>", "", text)
    return " ".join(text.split())


def unresolved(text):
    return not text or (text.startswith("[") and text.endswith("]"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("output")
    ap.add_argument("--herodata", required=True)
    ap.add_argument("--strings")
    ap.add_argument("--diff", type=int, default=0, help="print this many differing tooltips")
    a = ap.parse_args()

    ours = {h["id"]: h for h in load(a.output)["heroes"]}
    ref = load(a.herodata)
    strings = load(a.strings)["gamestrings"] if a.strings else None
    full = {}
    names = {}
    if strings:
        for key, text in strings["abiltalent"]["full"].items():
            full.setdefault("|".join(key.split("|")[:2]), text)
        for key, text in strings["abiltalent"]["name"].items():
            names.setdefault("|".join(key.split("|")[:2]), text)

    c = dict(heroes=0, names=0, tiers=0, tiers_total=0, talents=0, talent_names=0, tooltips=0,
             unknown=0, unknown_where_number=0)
    diffs = []
    for hero_id, rh in sorted(ref.items()):
        h = ours.get(hero_id)
        if not h:
            print("missing hero", hero_id, file=sys.stderr)
            continue
        c["heroes"] += 1
        if strings:
            c["names"] += h["name"] == strings["unit"]["name"].get(hero_id)
        else:
            c["names"] += not unresolved(h["name"])
        for t, level in enumerate(LEVELS):
            rt = rh["talents"].get(level, [])
            ot = h["tiers"][t] if t < len(h["tiers"]) else []
            c["tiers_total"] += 1
            c["tiers"] += sorted((x["nameId"], x["sort"]) for x in rt) == sorted((x["talent"], x["column"]) for x in ot)
            by_id = {x["talent"]: x for x in ot}
            for rtal in rt:
                c["talents"] += 1
                o = by_id.get(rtal["nameId"])
                if not o:
                    continue
                key = rtal["nameId"] + "|" + rtal["buttonId"]
                if "????" in o["tooltip"]:
                    c["unknown"] += 1
                if strings:
                    c["talent_names"] += normalise(o["name"]) == normalise(names.get(key, ""))
                    want = normalise(full.get(key, ""))
                    got = normalise(o["tooltip"])
                    if want == got:
                        c["tooltips"] += 1
                    else:
                        diffs.append((hero_id, rtal["nameId"], want, got))
                    if "????" in o["tooltip"] and "????" not in want:
                        c["unknown_where_number"] += 1
                else:
                    c["talent_names"] += not unresolved(o["name"])
                    c["tooltips"] += not unresolved(o["tooltip"]) and "????" not in o["tooltip"]
    n = c["talents"]
    print(f"heroes {c['heroes']}/{len(ref)}  names {c['names']}  tiers {c['tiers']}/{c['tiers_total']}  "
          f"talent names {c['talent_names']}/{n}  tooltips {c['tooltips']}/{n} "
          f"({100.0 * c['tooltips'] / max(n, 1):.1f} %)  '????' {c['unknown']}"
          + (f" (where the reference has a number: {c['unknown_where_number']})" if strings else ""))
    for hero_id, talent, want, got in diffs[: a.diff]:
        print(f"\n{hero_id} {talent}\n  ref: {want}\n  got: {got}")


if __name__ == "__main__":
    main()
