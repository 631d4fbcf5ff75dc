#!/usr/bin/env python3
"""Builds src/replay/generated/ProtocolTables.cpp: the merged protocol type table of every
supported game build plus the lobby-file layouts, and the per-build selection rows.

Usage: gen_protocols.py DESCRIPTIONS.json.gz OUTPUT.cpp

Standard library only. The output depends only on the input, so running the generator
again gives the identical file.
"""
import copy
import gzip
import json
import sys

# Element kinds; the codes are also the markers of the versioned encoding.
K_ARRAY, K_BITARRAY, K_BLOB, K_CHOICE, K_OPTIONAL, K_STRUCT, K_BOOL, K_FOURCC, K_EIGHT, K_INT = range(10)

# Descriptions after this build are identical to it; it is the newest one selected by build.
NEWEST_LISTED_BUILD = 86938

# The fixed names of the game events (later descriptions renamed 33, 104, 105 and 110).
GAME_EVENT_NAME_OVERRIDES = {
    33: "NNet.Game.SAICommunicateEvent",
    104: "NNet.Game.SCommandManagerTargetPointEvent",
    105: "NNet.Game.SCommandManagerTargetUnitEvent",
    110: "NNet.Game.SHeroTalentSelectedEvent",
}

SINGLE_NAMES = {-4: "NNet.Replay.SHeader", -3: "NNet.Game.SDetails",
                -2: "NNet.Replay.SInitData", -1: "NNet.Replay.SGameUserId"}
MESSAGE_ID_NAME = "NNet.Game.EMessageId"
TRACKER_ID_NAME = "NNet.Replay.Tracker.EEventId"
GAME_ID_NAME = "NNet.Game.EEventId"

# Names the loader gives to whole parts; kept in the string table so that every value name
# points into constant data.
EXTRA_NAMES = ["Header", "Detail", "InitData", "Battlelobby"]


class Table:
    """Merged list of type entries; equal entries are stored once."""

    def __init__(self):
        self.entries = []
        self.index = {}

    def add(self, kind, mn, bits, children):
        # children: tuple of (type index, name, tag)
        key = (kind, mn, bits, tuple(children))
        i = self.index.get(key)
        if i is None:
            i = len(self.entries)
            self.entries.append(key)
            self.index[key] = i
        return i


def convert_build(table, typeinfos):
    """Maps the build's type indices to merged entries."""
    memo = {}

    def conv(i):
        if i in memo:
            return memo[i]
        kind, args = typeinfos[i]
        if kind == "_int":
            r = table.add(K_INT, args[0][0], args[0][1], ())
        elif kind == "_blob":
            r = table.add(K_BLOB, args[0][0], args[0][1], ())
        elif kind == "_bitarray":
            r = table.add(K_BITARRAY, args[0][0], args[0][1], ())
        elif kind == "_null":
            r = table.add(K_BITARRAY, 0, 0, ())
        elif kind == "_bool":
            r = table.add(K_BOOL, 0, 1, ())
        elif kind == "_fourcc":
            r = table.add(K_FOURCC, 0, 0, ())
        elif kind == "_array":
            r = table.add(K_ARRAY, args[0][0], args[0][1], ((conv(args[1]), "", 0),))
        elif kind == "_optional":
            r = table.add(K_OPTIONAL, 0, 0, ((conv(args[0]), "", 0),))
        elif kind == "_struct":
            r = table.add(K_STRUCT, 0, 0, tuple((conv(t), n, tag) for n, t, tag in args[0]))
        elif kind == "_choice":
            alts = args[1]
            tags = sorted(int(k) for k in alts)
            if tags != list(range(len(tags))):
                raise SystemExit("choice with sparse tags in type %d" % i)
            r = table.add(K_CHOICE, args[0][0], args[0][1],
                          tuple((conv(alts[str(t)][1]), alts[str(t)][0], 0) for t in tags))
        else:
            raise SystemExit("unknown kind " + kind)
        memo[i] = r
        return r

    return conv


# ---------------------------------------------------------------------------------------
# Lobby file layouts. A layout node is a list so that the variants can be edited in place:
#   ["int", min, bits] ["bits", n] ["bitarray", min, bits] ["blobf", n] ["blob", min, bits]
#   ["array", min, bits, elem] ["opt", t] ["struct", [[name, t], ...]]
#   ["choice", bits, [[name, t], ...]] ["null"]

def I(mn, bits): return ["int", mn, bits]
def B(n): return ["bits", n]
def BA(mn, bits): return ["bitarray", mn, bits]
def BF(n): return ["blobf", n]
def BL(mn, bits): return ["blob", mn, bits]
def A(mn, bits, e): return ["array", mn, bits, e]
def O(t): return ["opt", t]
def S(*fields): return ["struct", [[n, t] for n, t in fields]]
def C(bits, *alts): return ["choice", bits, [[n, t] for n, t in alts]]
def N(): return ["null"]


def cache_handle():
    return S(("m_FileType", BF(4)), ("m_Realm", BF(4)), ("m_SHA256Hash", BF(32)))


def toon():
    return S(("m_region", I(0, 8)), ("m_programId", B(32)), ("m_realm", I(0, 32)), ("m_id", I(0, 64)))


def string_toon():
    return S(("m_region", I(0, 8)), ("m_programId", B(32)), ("m_realm", I(0, 32)),
             ("m_globalName", BL(2, 7)))


def mod_id():
    return S(("id", I(0, 32)), ("ofs", I(0, 32)))


def value_pair():
    return S(("f32", O(I(0, 32))), ("NewField6", I(0, 6)), ("word", I(0, 16)))


def newest_lobby():
    static1 = S(
        ("m_cacheFileNames", A(0, 6, BL(0, 10))),
        ("m_cacheHandles", A(0, 6, cache_handle())),
        ("EnabledAttributes", A(0, 9, S(
            ("Namespace", I(0, 32)),
            ("AttrId", I(0, 32)),
            ("SupportedValues", A(0, 12, S(
                ("ValueName", B(32)),
                ("first", O(value_pair())),
                ("second", O(value_pair())),
                ("f70", O(S(("NewField6", I(0, 6)), ("NewField32", I(0, 32)),
                            ("NewField16", I(0, 16)), ("NewField16", I(0, 16))))),
                ("f1", B(1)), ("f1", B(1)), ("f1", B(1))))),
            ("EnabledWithAttribs", O(S(
                ("NewField25", B(25)),
                ("AttribsValues", A(0, 5, S(
                    ("NewField5", B(5)), ("Namespace", I(0, 32)), ("AttrId", I(0, 32)),
                    ("Values", A(0, 12, B(32))))))))),
            ("_end", S(
                ("NewField5", B(5)), ("NewField5", B(5)), ("NewField5", B(5)),
                ("NewField", B(32)),
                ("a170", A(0, 8, S(("b5", B(5)), ("b165", B(165)), ("b15", B(15))))),
                ("NewField", S(("b11", B(11)), ("f1", B(1)), ("b9", B(9))))))))))
    value_index = S(("ValueIndex", B(11)), ("IsSet", B(1)))
    attributes = S(
        ("NewField", B(30)), ("NewField", I(0, 16)), ("NewField", B(81)),
        ("Attributes", A(0, 9, S(
            ("Namespace", I(0, 32)), ("AttrId", I(0, 32)),
            ("Values", C(8, ("GlobalValue", value_index),
                         ("ByPlayerValue", A(0, 5, copy.deepcopy(value_index)))))))))
    static2 = S(
        ("s2mv", A(0, 6, cache_handle())),
        ("Langs", A(0, 5, S(("Lang", B(32)), ("s2ml", A(0, 6, cache_handle()))))),
        ("fil", B(128)),
        ("UsedMods", A(0, 5, S(("ModId", mod_id()), ("Priority", B(4))))))
    hero = S(
        ("b11", B(11)),
        ("a93", A(0, 4, S(("num", I(0, 6)), ("b32", I(0, 32)), ("b16", I(0, 16)), ("b16", I(0, 16)),
                          ("b23", I(0, 23))))),
        ("b4", B(4)),
        ("a8*5", C(4, ("None", N()), ("None", N()), ("None", N()), ("None", N()), ("None", N()),
                   ("Data", S(("b40", B(40)), ("b16", B(16)), ("b79", B(79)), ("b160", B(160)),
                              ("b105", B(105)))))),
        ("a23", A(0, 7, B(23))),
        ("b11", B(11)),
        ("bb", O(S(("b38", B(38)), ("b16", I(0, 16)), ("b16", I(0, 16))))),
        ("b1", B(1)),
        ("hero", A(0, 5, B(32))),
        ("b23", B(23)))
    mod_params = A(0, 7, S(
        ("ModId", mod_id()),
        ("n16", I(0, 16)), ("n16", I(0, 16)), ("n24", I(0, 24)), ("n7", I(0, 7)), ("n15", I(0, 15)),
        ("f2", B(2)), ("fil", B(74)),
        ("s2mv", A(0, 6, cache_handle())),
        ("flag", B(1)),
        ("m_stringToon", string_toon()),
        ("m_toon", toon()),
        ("trttt", S(("b32", O(B(32))), ("b23", O(B(23))), ("b1", B(1)), ("b32", O(B(32))),
                    ("b3", B(3)), ("b30", I(0, 30)), ("b3", B(3)))),
        ("filler", S(("word", B(16)), ("b8", B(8)), ("b8", B(8)), ("b34", B(34)), ("f54", O(B(54))),
                     ("b1", B(1)), ("b5", B(5)), ("b5", B(5)), ("b5", B(5)))),
        ("bbbb", S(("ModId", mod_id()), ("n32", I(0, 32)), ("f", B(1)), ("n21", I(0, 21)),
                   ("CAFEBABE", I(0, 32)))),
        ("fil28", I(0, 28)),
        ("fil", B(36)),
        ("hero", O(hero)),
        ("ModDependencies", A(0, 6, mod_id())),
        ("fil", B(32))))
    players_info = A(0, 8, S(
        ("m_Unk1", S(
            ("m_Unk1", B(29)),
            ("m_SlotId", I(0, 5)),
            ("m_toon", toon()),
            ("m_Name", S(("m_stringToon", string_toon()), ("m_Flags", B(1)))),
            ("m_Unk4", B(2)),
            ("m_SecName", O(S(("m_Unk1", B(2)), ("m_stringToon", string_toon()), ("m_Flags", B(1))))))),
        ("m_Unk2", B(198)),
        ("m_Unk3", O(B(64))),
        ("m_Unk4", S(("m_UnkFlags1", B(2)), ("m_Unk1", B(35)), ("m_Skins2", B(4)))),
        ("m_PartyInfo", O(B(64))),
        ("m_TagInfo", O(BL(0, 7))),
        ("m_PlayerLevel", I(0, 32)),
        # 4 bits from 69947 on (3 before): with 3 bits every entry after the first is read one
        # bit early and its toon id is wrong; the bit is given back by _end › sss.
        ("m_UnkFlags", B(4))))
    end = S(
        ("sss", B(61)),  # 62 before m_UnkFlags grew to 4 bits
        ("m_toon", C(1, ("filler", B(16)), ("m_toon", toon()))),
        ("b87", B(87)),
        # A 4-bit count and a flag bit; the flag is set in some games against the computer.
        ("a38", A(1, 4, B(38))),
        ("f1", B(1)),
        ("Neut", A(1, 4, B(32))),
        ("Hero", A(0, 5, S(
            ("b32", I(0, 32)),
            ("HeroIcon", A(0, 11, S(("Hero", B(32)), ("ICON", B(32)), ("b32", I(0, 32))))),
            ("b11", B(11))))),
        ("CSTM", A(0, 6, B(32))),
        ("a48", A(0, 5, S(("b32", I(0, 32)), ("b16", B(16))))),
        ("b23", B(23)),
        ("b32", B(32)),
        ("_end_filler", B(10)),
        ("b32", B(32)),
        ("AllHeroes", A(0, 10, S(("Name", B(32)), ("b5", B(5)), ("b128", B(128))))),
        ("NewField", B(2)))
    return S(("static1", static1), ("Attributes", attributes), ("static2", static2),
             ("ModParams", mod_params), ("s2mh", A(0, 6, cache_handle())),
             ("skins", A(0, 16, B(64))), ("hasSkins", A(0, 32, B(256))),
             # From 85027 on: an 8-bit counted list of 32-bit values, then 64 bits. The count is
             # 0 in most files (72 bits in all), 1 in some (build 85267 has four more bytes).
             ("filler", S(("a32", A(0, 8, B(32))), ("b64", B(64)))),
             ("playersInfo", players_info), ("_end", end))


def _field_ref(node, comp):
    """Finds the [name, type] pair of a struct field; "name#k" is the k-th of that name."""
    name, _, nth = comp.partition("#")
    nth = int(nth) if nth else 1
    seen = 0
    for pair in node[1]:
        if pair[0] == name:
            seen += 1
            if seen == nth:
                return pair
    raise SystemExit("lobby layout: no field " + comp)


def _resolve(root, path):
    """Returns (container, key) so that container[key] is the node at path."""
    holder, key = [root], 0
    for comp in path:
        node = holder[key]
        if comp == "[]":
            assert node[0] == "array", path
            holder, key = node, 3
        elif comp == "?":
            assert node[0] == "opt", path
            holder, key = node, 1
        elif comp.startswith("<"):
            assert node[0] == "choice", path
            holder, key = node[2][int(comp[1:-1])], 1
        else:
            assert node[0] == "struct", path
            holder, key = _field_ref(node, comp), 1
    return holder, key


def P(text):
    return text.split("/")


def set_type(root, path, t):
    holder, key = _resolve(root, P(path))
    holder[key] = t


def set_bounds(root, path, mn, bits):
    holder, key = _resolve(root, P(path))
    node = holder[key]
    assert node[0] in ("array", "bitarray", "blob"), path
    node[1], node[2] = mn, bits


def set_fields(root, path, fields):
    """Reorders a struct's fields; (name, None) keeps the next unused field of that name,
    (name, type) adds a new field."""
    holder, key = _resolve(root, P(path) if path else [])
    node = holder[key]
    assert node[0] == "struct", path
    old = node[1]
    used = [False] * len(old)
    result = []
    for name, t in fields:
        if t is None:
            for i, pair in enumerate(old):
                if not used[i] and pair[0] == name:
                    used[i] = True
                    result.append(pair)
                    break
            else:
                raise SystemExit("lobby layout: no field %s in %s" % (name, path))
        else:
            result.append([name, t])
    node[1] = result


def keep(*names):
    return [(n, None) for n in names]


# Build groups checked against real lobby files: 85027 starts the newest layout (the counted
# list in filler; the protocol descriptions change there too); 76517 already has the 48-bit
# _end › a48 entries; 75589 and older keep the 41-bit a41 entries and the trailing NewField.
LOBBY_GROUPS = [
    ([76517, 76753, 76781, 76893, 77205,
      77406, 77435, 77525, 77548, 77662, 77692, 77981, 78256, 78679, 78725, 79033, 79155, 79515,
      79999, 80046, 80205, 80293, 80333, 80702, 81376, 81571, 81700, 82169, 82624, 83004, 83077,
      83086, 83632, 83716, 84200, 84249],
     lambda r: set_type(r, "filler", I(0, 64))),
    ([69947, 70133, 70200, 70616, 70682, 70920, 71040, 71134, 71138, 71449, 71652, 71931, 72053,
      72191, 72307, 72481, 72649, 72880, 73016, 73493, 73576, 73662, 74238, 74592, 74665, 74739,
      75132, 75410, 75484, 75589, 75792, 76003, 76124, 76268, 76389, 76437],
     lambda r: set_fields(r, "_end", keep("sss", "m_toon", "b87", "a38", "f1", "Neut", "Hero", "CSTM")
                          + [("a41", A(0, 5, S(("b32", I(0, 32)), ("b9", B(9)))))]
                          + keep("b23", "b32", "_end_filler", "b32", "AllHeroes", "NewField"))),
    ([67679, 67985, 68406, 68509, 68669, 68740, 68778, 69099, 69185, 69228, 69264, 69350, 69790,
      69823],
     lambda r: (set_type(r, "_end/sss", S(("b40", B(40)), ("a2", BF(2)))),
                set_type(r, "playersInfo/[]/m_UnkFlags", B(3)))),
    ([66977, 67143, 67462, 67621],
     lambda r: (set_fields(r, "playersInfo/[]/m_Unk4",
                           keep("m_UnkFlags1", "m_Unk1") + [("m_Skins", BA(0, 12))] + keep("m_Skins2")),
                set_type(r, "playersInfo/[]/m_Unk4/m_Skins2", B(5)))),
    ([61718, 61872, 61952, 62119, 62212, 62424, 62548, 62833, 63070, 63203, 63402, 63507, 63635,
      64100, 64129, 64255, 64331, 64455, 64657, 64863, 65006, 65054, 65285, 65579, 65617, 65654,
      65655, 65751, 65846, 65943, 66182, 66292, 66488, 66810, 66946],
     lambda r: set_type(r, "playersInfo/[]/m_Unk4/m_Skins2", B(4))),
    ([60522, 60567, 60632, 60821, 61129, 61361, 61552],
     lambda r: set_type(r, "playersInfo/[]/m_Unk4/m_Skins2", B(2))),
    ([55844, 55929, 56175, 56361, 56705, 56784, 56859, 57062, 57286, 57547, 57589, 57797, 58209,
      58344, 58482, 58623, 58795, 59239, 59279, 59657, 59799, 59837, 59944, 59988, 60228, 60265,
      60399],
     lambda r: set_type(r, "playersInfo/[]/m_UnkFlags", B(6))),
    ([52860, 52986, 53174, 53270, 53275, 53548, 53965, 54098, 54339, 54968, 55010, 55058, 55288],
     lambda r: (set_bounds(r, "static1/EnabledAttributes/[]/SupportedValues", 0, 11),
                set_bounds(r, "static1/EnabledAttributes/[]/EnabledWithAttribs/?/AttribsValues/[]/Values", 0, 11),
                set_fields(r, "static1/EnabledAttributes/[]/_end/a170/[]", keep("b5", "b165")),
                set_fields(r, "static1/EnabledAttributes/[]/_end/NewField#2",
                           [("b10", B(10))] + keep("f1", "b9")),
                set_type(r, "Attributes/Attributes/[]/Values/<0>/ValueIndex", B(10)),
                set_type(r, "Attributes/Attributes/[]/Values/<1>/[]/ValueIndex", B(10)),
                set_type(r, "skins/[]", BL(0, 8)))),
    ([51978, 52214, 52381, 52561],
     lambda r: (set_fields(r, "_end", [("b61", B(61))] + keep(
                    "m_toon", "b87", "a38", "f1", "Neut", "Hero", "CSTM", "a41", "b23", "b32", "_end_filler", "b32")),
                set_fields(r, "_end/Hero/[]/HeroIcon/[]", keep("Hero", "ICON", "b32") + [("b1", B(1))]))),
    ([51779, 51923, 52008, 52124, 52351, 52647],
     lambda r: (set_fields(r, "playersInfo/[]", keep("m_Unk1", "m_Unk2", "m_Unk3", "m_Unk4", "m_PartyInfo",
                                                   "m_TagInfo", "m_UnkFlags")),
                set_type(r, "playersInfo/[]/m_UnkFlags", B(3)))),
    ([49747, 49838, 49907, 50286, 50424, 50441, 50673, 50950, 51150, 51375, 51609],
     lambda r: (set_type(r, "playersInfo/[]/m_Unk4/m_UnkFlags1", B(3)),
                set_type(r, "playersInfo/[]/m_Unk4/m_Skins", A(0, 15, B(16))),
                set_type(r, "playersInfo/[]/m_Unk4/m_Skins2", B(1)))),
    ([48027, 48297, 48548, 48583, 48760, 49008, 49076, 49278, 49495, 49582],
     lambda r: (set_fields(r, "_end", [("sss", S(("b40", B(40)), ("a2", BF(2))))] + keep(
                    "m_toon", "b87", "a38", "f1", "Neut", "Hero", "CSTM", "a41", "b23", "b32", "_end_filler", "b32")),
                set_fields(r, "_end/Hero/[]/HeroIcon/[]", keep("Hero", "ICON", "b32")))),
    ([47219, 47479, 47801, 47903, 47944],
     lambda r: (set_bounds(r, "skins", 0, 32),
                set_type(r, "playersInfo/[]/m_Unk2", B(201)),
                set_fields(r, "playersInfo/[]/m_Unk4", keep("m_Unk1", "m_Skins", "m_Skins2")),
                set_type(r, "playersInfo/[]/m_Unk4/m_Unk1", B(34)),
                set_type(r, "playersInfo/[]/m_Unk4/m_Skins", BA(0, 12)),
                set_type(r, "playersInfo/[]/m_Unk4/m_Skins2", B(2)))),
    ([44256, 44468, 44737, 44797, 44941, 45024, 45228, 45635, 45815, 45889, 45949, 46158, 46416,
      46446, 46690, 46787, 46869, 46889, 47024, 47133],
     lambda r: (set_bounds(r, "ModParams", 0, 6),
                set_fields(r, "ModParams/[]/hero/?", keep("b11", "a93", "b4", "a8*5") + [
                    ("NewField", B(120)), ("NewField", B(150)), ("NewField29", B(29)), ("NewField", B(148))]
                    + keep("a23", "b11", "bb", "b1", "hero", "b23")),
                set_type(r, "ModParams/[]/hero/?/a93", B(4)),
                set_type(r, "ModParams/[]/hero/?/a8*5", B(4)),
                set_type(r, "ModParams/[]/hero/?/a23", B(7)),
                set_type(r, "playersInfo/[]/m_Unk2", B(198)),
                set_type(r, "playersInfo/[]/m_Unk4/m_Unk1", B(38)),
                set_type(r, "playersInfo/[]/m_Unk4/m_Skins", BA(0, 11)),
                set_fields(r, "_end/m_toon/<1>", keep("m_region", "m_programId", "m_realm", "m_id")
                           + [("NewField", N())]),
                set_fields(r, "_end/Hero/[]", keep("b32", "HeroIcon")))),
    ([43571, 43905, 44124],
     lambda r: (set_type(r, "static2/fil", B(131)),
                set_bounds(r, "static2/UsedMods", 0, 6))),
    ([39595, 39709, 39951, 40087, 40322, 40336, 40431, 40697, 40798, 41150, 41393, 41504, 41609,
      41707, 41764, 41810, 42178, 42273, 42406, 42506, 42590, 42742, 42958, 43051, 43170, 43259,
      43481, 43527],
     lambda r: (set_type(r, "ModParams/[]/fil#3", B(8)),
                set_type(r, "playersInfo/[]/m_Unk2", B(174)))),
    ([38793, 39153, 39271, 39445],
     lambda r: (set_type(r, "filler", B(64)),
                set_type(r, "playersInfo/[]/m_Unk4/m_Skins2", B(1)))),
]


def add_lobby(table, node):
    kind = node[0]
    if kind == "int":
        return table.add(K_INT, node[1], node[2], ())
    if kind == "bits":
        return table.add(K_BITARRAY, node[1], 0, ())
    if kind == "bitarray":
        return table.add(K_BITARRAY, node[1], node[2], ())
    if kind == "blobf":
        return table.add(K_BLOB, node[1], 0, ())
    if kind == "blob":
        return table.add(K_BLOB, node[1], node[2], ())
    if kind == "null":
        return table.add(K_BITARRAY, 0, 0, ())
    if kind == "array":
        return table.add(K_ARRAY, node[1], node[2], ((add_lobby(table, node[3]), "", 0),))
    if kind == "opt":
        return table.add(K_OPTIONAL, 0, 0, ((add_lobby(table, node[1]), "", 0),))
    if kind == "struct":
        return table.add(K_STRUCT, 0, 0, tuple((add_lobby(table, t), n, 0) for n, t in node[1]))
    if kind == "choice":
        return table.add(K_CHOICE, 0, node[1], tuple((add_lobby(table, t), n, 0) for n, t in node[2]))
    raise SystemExit("lobby layout: unknown node " + kind)


# ---------------------------------------------------------------------------------------

def c_string(s):
    out = []
    for ch in s.encode("utf-8"):
        c = chr(ch)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= ch < 127 and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    return "".join(out)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with gzip.open(sys.argv[1], "rt", encoding="utf-8") as f:
        descriptions = json.load(f)
    builds = sorted(int(b) for b in descriptions)
    listed = [b for b in builds if b <= NEWEST_LISTED_BUILD]
    newest = builds[-1]

    table = Table()
    # Slots: one per (category, id) that a row selects an entry for.
    # Per build: {slot: entry}
    per_build = {}
    game_names, message_names, tracker_names = {}, {}, {}
    for b in builds:
        desc = descriptions[str(b)]
        conv = convert_build(table, desc["typeinfos"])
        sel = {}
        sel[("single", -4)] = conv(desc["replay_header_typeid"])
        sel[("single", -3)] = conv(desc["game_details_typeid"])
        sel[("single", -2)] = conv(desc["replay_initdata_typeid"])
        sel[("single", -1)] = conv(desc["replay_userid_typeid"])
        for cat, key, idkey, names in (("game", "game_event_types", "game_eventid_typeid", game_names),
                                       ("message", "message_event_types", "message_eventid_typeid", message_names),
                                       ("tracker", "tracker_event_types", "tracker_eventid_typeid", tracker_names)):
            sel[(cat, -1)] = conv(desc[idkey])
            for i, (t, name) in desc[key].items():
                sel[(cat, int(i))] = conv(t)
                names.setdefault(int(i), name)  # oldest description's name
        per_build[b] = sel
    for i, n in GAME_EVENT_NAME_OVERRIDES.items():
        if game_names.get(i) != n:
            raise SystemExit("unexpected game event name for %d" % i)

    # Lobby layouts, newest first.
    layout = newest_lobby()
    lobby_default = add_lobby(table, layout)
    lobby_of_build = {}
    for group, edit in LOBBY_GROUPS:
        layout = copy.deepcopy(layout)
        edit(layout)
        entry = add_lobby(table, layout)
        for b in group:
            lobby_of_build[b] = entry

    slots = [("single", i) for i in (-4, -3, -2, -1)]
    slots += [("message", i) for i in range(-1, max(message_names) + 1)]
    slots += [("tracker", i) for i in range(-1, max(tracker_names) + 1)]
    slots += [("game", i) for i in range(-1, max(game_names) + 1)]
    slots += [("lobby", -1)]
    slot_index = {s: k for k, s in enumerate(slots)}

    # Default for each slot: the newest description that has it.
    default = {}
    for b in builds:
        default.update(per_build[b])
    default[("lobby", -1)] = lobby_default

    def row_of(b):
        sel = per_build.get(b, {})
        row = []
        for s in slots:
            if s == ("lobby", -1):
                row.append(lobby_of_build.get(b, lobby_default))
            elif s in sel:
                row.append(sel[s])
            else:
                row.append(default.get(s, -1))
        return tuple(row)

    default_row = tuple(default.get(s, -1) for s in slots)
    rows = [default_row]
    row_ids = {default_row: 0}
    row_builds = sorted(set(listed) | set(lobby_of_build))
    build_rows = []
    for b in row_builds:
        r = row_of(b)
        if r not in row_ids:
            row_ids[r] = len(rows)
            rows.append(r)
        build_rows.append(row_ids[r])
    # Builds after the newest listed one are identical to it; make sure.
    for b in builds:
        if b > NEWEST_LISTED_BUILD and row_of(b) != row_of(NEWEST_LISTED_BUILD) and b not in lobby_of_build:
            if tuple(x for s, x in zip(slots, row_of(b)) if s[0] != "lobby") != \
               tuple(x for s, x in zip(slots, default_row) if s[0] != "lobby"):
                raise SystemExit("build %d differs from the newest description" % b)

    # String table.
    strings = {}
    chars = []
    offset = [0]

    def string_id(s):
        if s not in strings:
            strings[s] = offset[0]
            chars.append(s)
            offset[0] += len(s.encode("utf-8")) + 1
        return strings[s]

    string_id("")
    for n in EXTRA_NAMES:
        string_id(n)
    child_types, child_tags, child_names = [], [], []
    entry_rows = []
    for kind, mn, bits, children in table.entries:
        first = len(child_types)
        for t, n, tag in children:
            child_types.append(t)
            child_tags.append(tag)
            child_names.append(string_id(n))
        entry_rows.append((mn, bits, kind, first, len(children)))

    def event_names(names, idname, count):
        return [idname] + [names.get(i, "") for i in range(count)]

    game_list = event_names(game_names, GAME_ID_NAME, max(game_names) + 1)
    message_list = event_names(message_names, MESSAGE_ID_NAME, max(message_names) + 1)
    tracker_list = event_names(tracker_names, TRACKER_ID_NAME, max(tracker_names) + 1)
    single_list = [SINGLE_NAMES[i] for i in (-4, -3, -2, -1)]
    name_ids = {}
    for lst in (game_list, message_list, tracker_list, single_list):
        for n in lst:
            name_ids[n] = string_id(n)

    out = []
    w = out.append
    w("// Generated by tools/gen_protocols.py from heroprotocol-descriptions.json.gz (%d builds, %d-%d)"
      % (len(builds), builds[0], newest))
    w("// and the lobby-file layouts written in the generator. Do not edit; run the generator again.")
    w('#include "replay/generated/ProtocolTables.h"')
    w("")
    w("namespace selvaro::protocol_tables {")
    w("")
    w("const TProtocolTypeInfo Types[TypeCount] = {")
    for mn, bits, kind, first, count in entry_rows:
        if mn == -(1 << 63):
            mtext = "INT64_MIN"
        else:
            mtext = "%dLL" % mn
        w("    {%s, %d, %d, %d, static_cast<TElementType>(%d)}," % (mtext, bits, first, count, kind))
    w("};")
    w("")

    def int_array(decl, values, per_line=20):
        w(decl + " = {")
        for i in range(0, len(values), per_line):
            w("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
        w("};")
        w("")

    int_array("const int32_t ChildTypes[ChildCount]", child_types)
    int_array("const int32_t ChildTags[ChildCount]", child_tags)
    int_array("const uint32_t ChildNames[ChildCount]", child_names)
    w("const char NameChars[] =")
    line = []
    for s in chars:
        line.append(c_string(s) + "\\0")
        if sum(len(x) for x in line) > 90:
            w('    "' + "".join(line) + '"')
            line = []
    if line:
        w('    "' + "".join(line) + '"')
    w("    ;")
    w("static_assert(sizeof(NameChars) == NameCharCount + 1);")
    w("")
    w("const uint32_t PartNameOffsets[4] = {%s};" % ", ".join(str(strings[n]) for n in EXTRA_NAMES))
    w("")
    int_array("const uint32_t SingleNames[4]", [name_ids[n] for n in single_list])
    int_array("const uint32_t MessageNames[MessageIdCount + 1]", [name_ids[n] for n in message_list])
    int_array("const uint32_t TrackerNames[TrackerIdCount + 1]", [name_ids[n] for n in tracker_list])
    int_array("const uint32_t GameNames[GameIdCount + 1]", [name_ids[n] for n in game_list])
    int_array("const int32_t RowBuilds[RowBuildCount]", row_builds)
    int_array("const uint16_t BuildRows[RowBuildCount]", build_rows)
    w("const int16_t Rows[RowCount][SlotCount] = {")
    for r in rows:
        w("    {" + ",".join(str(x) for x in r) + "},")
    w("};")
    w("")
    w("} // namespace selvaro::protocol_tables")
    w("")

    hdr = []
    h = hdr.append
    h("// Generated by tools/gen_protocols.py; sizes of the constant protocol tables. Do not edit.")
    h("#pragma once")
    h("")
    h('#include "replay/StormReplayProtocols.h"')
    h("")
    h("namespace selvaro::protocol_tables {")
    h("")
    h("constexpr int TypeCount = %d;" % len(entry_rows))
    h("constexpr int ChildCount = %d;" % len(child_types))
    h("constexpr int NameCharCount = %d;  // every name with its NUL" % sum(len(x.encode("utf-8")) + 1 for x in chars))
    h("constexpr int RowBuildCount = %d;" % len(row_builds))
    h("constexpr int RowCount = %d;" % len(rows))
    h("constexpr int SlotCount = %d;" % len(slots))
    h("constexpr int MessageIdCount = %d;" % (max(message_names) + 1))
    h("constexpr int TrackerIdCount = %d;" % (max(tracker_names) + 1))
    h("constexpr int GameIdCount = %d;" % (max(game_names) + 1))
    h("// First slot of each category in a row; the id type (-1) comes first in each event category.")
    h("constexpr int SingleSlot = %d;  // ids -4..-1" % slot_index[("single", -4)])
    h("constexpr int MessageSlot = %d;" % slot_index[("message", -1)])
    h("constexpr int TrackerSlot = %d;" % slot_index[("tracker", -1)])
    h("constexpr int GameSlot = %d;" % slot_index[("game", -1)])
    h("constexpr int LobbySlot = %d;" % slot_index[("lobby", -1)])
    h("")
    h("extern const TProtocolTypeInfo Types[TypeCount];")
    h("extern const int32_t ChildTypes[ChildCount];")
    h("extern const int32_t ChildTags[ChildCount];")
    h("extern const uint32_t ChildNames[ChildCount];")
    h("extern const char NameChars[];")
    h("extern const uint32_t PartNameOffsets[4];  // Header, Detail, InitData, Battlelobby")
    h("extern const uint32_t SingleNames[4];")
    h("extern const uint32_t MessageNames[MessageIdCount + 1];")
    h("extern const uint32_t TrackerNames[TrackerIdCount + 1];")
    h("extern const uint32_t GameNames[GameIdCount + 1];")
    h("extern const int32_t RowBuilds[RowBuildCount];  // ascending")
    h("extern const uint16_t BuildRows[RowBuildCount];")
    h("extern const int16_t Rows[RowCount][SlotCount];  // row 0: the newest descriptions")
    h("")
    h("} // namespace selvaro::protocol_tables")
    h("")

    base = sys.argv[2]
    with open(base, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out))
    hpath = base[:-4] + ".h"
    with open(hpath, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(hdr))
    print("%d entries, %d rows, %d builds with rows" % (len(entry_rows), len(rows), len(row_builds)),
          file=sys.stderr)


if __name__ == "__main__":
    main()
