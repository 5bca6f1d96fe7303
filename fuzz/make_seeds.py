#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ (run again after changing a seed here)."""
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def escape(data: bytes) -> bytes:
    codes = {0x10: 0x04, 0x1B: 0x1B, 0x03: 0x02}
    out = bytearray()
    for b in data:
        out += bytes([0x1B, codes[b]]) if b in codes else bytes([b])
    return bytes(out)


def bcd4(n: int) -> bytes:
    d = f"{n:04d}"
    return bytes([int(d[0]) * 16 + int(d[1]), int(d[2]) * 16 + int(d[3])])


def frame(fuel_type=0x03, extra=b"", date=b"\x19\x06\x05\x22\x22") -> bytes:
    f = bytearray(128)
    f[1:4] = b"K01"
    f[4:9] = date
    f[9] = 0x80
    f[10:18] = bytes([0x01, 0x91, 0x23, 0x45, 0x05, 0x21, 0x23, 0x45])
    f[19] = ord("A")
    f[20:23] = bytes([0x00, 0x45, 0x67])
    f[23:31] = bytes([0x00, 0x12, 0xA4, 0xFF, 0x00, 0x00, 0x3B, 0x01])
    f[31:39] = b"WX12345\0"
    f[43:49] = bytes([0x01, 0x23, 0x00, 0x90, fuel_type, 57])
    f[50:50 + len(extra)] = extra
    f[127] = ord("$")
    return bytes(f)


def block(page: int, good=True, pairs=False) -> bytes:
    data = bytearray((page * 7 + i) & 0xFF for i in range(256))
    if pairs:
        data[20:24] = b"\xAB\xCD\x00\x01"
        data[100:104] = b"\xDC\xBA\x00\x01"
    b = b"\xAB\xCD" + bcd4(page) + bytes(data)
    return b + bytes([(sum(b) + (0 if good else 1)) & 0xFF])


def download(pages, last, bad=(), repeats=(), pairs=False) -> bytes:
    out = b"".join(escape(block(p, p not in bad, pairs)) for p in pages)
    out += escape(b"\xDC\xBA" + bcd4(last)) * 2
    return out + b"".join(escape(block(p)) for p in repeats)


aktualne_title = ";".join('"%s"' % t for t in [
    "Nazwa", "Grupa Kategoria Infomation", "Data-godzina", "Kierowca", "Pr\xeadko\x9c\xe6", "GPS", "Silnik",
    "Punkty", "Vgraniczna", "Licencja", "Paliwo", "Licznik", "Szeroko\x9c\xe6 geograficzna Latitude",
    "D\xb3ugo\x9c\xe6 geograficzna Longitude", "Odczyt", "PROBA_ODCZYTU"]).encode("latin-1")


def aktualne_row(name, speed, counter, read, tried):
    fields = [name, "Jazda", "2026-12-14 10:%s" % name[-2:], "Brak ID", speed, "OK", "ZA\xa3", "12300 m",
              "90 Km/h", "0012A4FF00003B01", "Sonda-28 %", counter, "52.20575", "19.20575", read, tried]
    return ";".join('"%s"' % f if f else "" for f in fields).encode("latin-1")


def ini_input(section: bytes, key: bytes, value: bytes, file: bytes) -> bytes:
    # Three strings as the target takes them apart (a backslash not followed by one ends each), then the file.
    def part(s: bytes) -> bytes:
        return s.replace(b"\\", b"\\\\") + b"\\x"
    return part(section) + part(key) + part(value) + file


def with_counter(log: bytes, counter: int) -> bytes:
    # ConsumeIntegralInRange(-2, 1000) takes the last two bytes of the input, the very last the high one.
    return log + struct.pack("<H", counter + 2)


def tile_address(z: int, x: int, y: int, template: bytes) -> bytes:
    return struct.pack("<iii", z, x, y) + template


def with_day(text: bytes, days: int) -> bytes:
    # ConsumeIntegralInRange(-400, 400) takes the last two bytes of the input, the very last the high one.
    return text + struct.pack("<H", days + 400)


history_good = (b"# czas\tport\tnr uruchomienia\tkod\t\x9fr\xf3d\xb3o\tczas trwania [s]\tznaczenie\r\n"
                b"2024-04-20 12:07:15\tCOM1\t3\t-8\tM\t42\tNumer zaj\xeaty\r\n"
                b"2024-05-02 00:00:00\t-\t-\t1\tG\t-\tOdczyt udany\r\n"
                b"2024-05-03 07:00:00\tCOM2\t4\t1\tM\twynik znaleziony przy starcie\tOdczyt udany\r\n")

seeds = {
    "fuzz_position_frame": {
        "plain": frame(fuel_type=0) + b"after",
        "escaped": escape(frame()),
        "nine_escapes": escape(frame(fuel_type=0, extra=b"\x10" * 9)) + b"$$",
        "ten_escapes": escape(frame(fuel_type=0, extra=b"\x10" * 10)),
        "bad_date": escape(frame(date=b"\x99\x13\x45\x22\x22")),
    },
    "fuzz_link_escaping": {
        "frame": escape(frame()),
        "controls": escape(bytes([0x10, 0x1B, 0x03]) * 8 + bytes(range(32))),
        "lone_and_unknown": b"ab\x1b\x05cd\x1b\x04" + b"x" * 20 + b"\x1b",
    },
    "fuzz_page_scan": {
        "three_pages": download([0, 1, 2], 2),
        "bad_page_repeated": download([0, 1, 2], 2, bad={1}, repeats=[1]),
        "pairs_in_data": download([0, 1], 1, pairs=True),
        "missing_page": download([0, 2], 2),
        # Hostile: runs of header pairs, then markers whose numbers differ.
        "header_pairs": b"\xab\xcd" * 300 + b"\xdc\xba\x00\x05" + b"\xab\xcd" * 20 + b"\xdc\xba\x00\x06",
    },
    "fuzz_fleet_rules": {
        "moving": b"52.2057500N\n19.2057500E\n45.67 Km/h\n90 Km/h\n2024.05.24-12:00",
        "too_fast_south_west": b"33,8688000S\n70,1276000W\n100.00 Km/\n90 Km/h\n2024.02.29-23:59",
        "no_fix": b"0\n0\n0.00 Km/h\n0 Km/h\n2024.02.31-10:00",
    },
    "fuzz_aktualne": {
        "three_rows": b"\r\n".join([aktualne_title,
                                    aktualne_row("SIM01", "45.67 Km/h", "3", "2026/12/14 10:01:02", ""),
                                    aktualne_row("SIM02", "0.00 Km/h", "", "", "2026/12/13"),
                                    aktualne_row("MOD%c1", '5"0 Km/h', "-7", "", "")]) + b"\r\n",
        "title_only": aktualne_title + b"\r\n",
        "bad_counter": aktualne_title + b"\r\n" + aktualne_row("SIM03", "1", "x", "", "") + b"\r\n",
    },
    "fuzz_ini_file": {
        "replace": ini_input(b"config", b"telefon", b"600100200",
                             b"[config]\r\ntelefon=500\r\nstarttime=12:00:00\r\n[status]\r\nstan=0\r\n"),
        "new_key_no_ending": ini_input(b"Status", b"czas", b"10:00:00", b"[config]\nx=1\n\n[status]\nstan=-1"),
        "new_section": ini_input(b"okresy", b"autostart", b"1", b"; comment\r\n[porty]\r\nCOM1=a.drv\r"),
        "same_value": ini_input(b"a", b"k", b"v w", b"[a]\nk = 'v w'\n"),
    },
    "fuzz_result_line": {
        "tab": with_counter(b"1=MOD1\t0\r\n3=MOD_2\t-5\r\n", 3),
        "underscore": with_counter(b"2=MOD3_7\n", 2),
        "no_code": with_counter(b"1=MOD4\r\n1=MOD4\t0\r\n", 1),
        "missing": with_counter(b"1=MOD1\t0\r\n", 9),
    },
    "fuzz_catalog_csv": {
        "places": "\ufeffNazwa;Szerokość;Długość;Promień [m]\r\n\"Magazyn; rampa \"\"A\"\"\";52,229712;21,012218;300\r\n"
                  "'=Klient;-33,868800;151,209300;5000\r\n".encode("utf-8"),
        "drivers": b"Identyfikator;Kierowca\r\nABC;Jan Kowalski\r\n\"X;Y\";\"Anna \"\"Ania\"\" Nowak\"\r\nZ\xa3;\xa3\xf3d\xbc\r\n",
        "mixed": "Baza,Zachód,51.1,17.0,200\n\"Wielo\nwierszowy\";50;20;100\nZły;52;21;10\n".encode("utf-8"),
        # Found by the target: a delete character, and a byte order mark after control characters.
        "delete_char": b"ABC \x7f;Jan\r\n",
        "bom_after_controls": b"Baza(,5,51.ow\0\0\0;\x0f\x0f\xef\xbb\xbf;21;10\n",
    },
    "fuzz_tile_address": {
        "osm": tile_address(12, 2286, 1316, b"https://tile.openstreetmap.org/{z}/{x}/{y}.png"),
        "subdomains": tile_address(3, 1, 1, b"http://{s}.tile.example/{z}/{y}/{x}.png?k={s}"),
        "west_of_the_edge": tile_address(2, -1, -4, b"http://{s}.t.example/{z}/{x}/{y}"),
        "braces": tile_address(19, 2147483647, 2147483647, b"{{z}x}{x{y}}{s{}}{Z}\xb9{"),
    },
    "fuzz_read_history": {
        "good_lines": with_day(history_good, 0),
        "damaged_and_unfinished": with_day(history_good + b"garbage\r\n\r\n2024-05-04 10:00:00\tCOM1\t5\t-9\tM\t4", 3),
        "meaning_too_long": with_day(history_good + b"2024-05-04 10:00:00\tCOM1\t5\t-9\tM\t4\t" + b"m" * 201 + b"\r\n", -30),
        "long_field_line": with_day(b"# " + b"m" * 600 + b"\r\n" + history_good, 0),
        "cr_inside_a_field": with_day(b"2023-01-01 10:00:00\tCO\r1\t6\t1\tM\t1\tx\n", 0),
        "out_of_order": with_day(b"2024-05-09 10:00:00\tCOM1\t1\t1\tM\t1\tx\n2023-01-01 10:00:00\tCOM1\t2\t1\tM\t1\tx\n"
                                 b"2024-05-08 10:00:00\tCOM1\t3\t1\tM\t1\tx\n", 5),
    },
    "fuzz_dial_string": {
        "international": b"+48 (600) 100-200",
        "modifiers": b"T0,w600p1,2",
        "service_code": b"*#06#",
        "forwarding": b"**21*600100200#",
        "modem_command": b"600100200;+CFUN=0",
        "plus_inside": b"48+600",
    },
    "fuzz_vehicle_config": {
        "today_success": b"[config]\r\ntelefon=600100200\r\nstarttime=08:30:00\r\npon"
                         b"iedzialek=T\r\nwtorek=N\r\naktualizowac=T\r\nzrodlo=M\r\n[status]\r\nstan=0\r\n"
                         b"data=2026-12-14\r\nczas=09:15:00\r\nostakt=2026-12-13 09:15:00\r\n",
        "failed_yesterday": b"[config]\ntelefon=+48 600 100 200 300 400 500\nstarttime=25:00\n"
                            b"[status]\nstan=3\ndata=2026-12-13\nczas=09:15:00\nostakt=1899-12-30 00:00:00\n",
        "bad_state": b"[config]\ntelefon=1\n[status]\nstan=x\n",
        "bad_date": b"[status]\nstan=0\ndata=2026-02-30\n",
    },
    "fuzz_connection_setting": {
        # \x01 stands for a secret.
        "words": b"host=db.biuro port=5432 dbname=historia user=beaconhall passfile=/etc/kesta/pgpass",
        "address": b"postgresql://beacon@db.biuro:5433/historia?sslmode=require&application_name=x",
        "password_in_address": b"postgresql://beacon:\x01@db.biuro/historia",
        "dbname_expanded": b"host=db.biuro dbname='host=db2 password=\x01 dbname=historia'",
        "dbname_address": b"dbname='postgresql://beacon:\x01@db.biuro/historia'",
        "quoted": b"host=db.biuro options='-c search_path=historia' user='be\\'acon'",
    },
    "fuzz_web_request": {
        "login": b"/logowanie\npojazd=WX1&od=2026-03-01&do=2026-03-02\nbh_formularz=abc; bh_sesja=xyz\n"
                 b"6.6.6.6, 203.0.113.9\nhttps\n# users\njan\t$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\n",
        "tile": b"/kafelki/12/2286/1316.png\npojazd=Bia%C5%82y&od=2026-03-01T06:00&do=2026-03-31\n\n"
                b"10.0.0.1\nhttp, https\n\xc5\u0141ucja\t$argon2id$x\nzla nazwa\t$argon2id$y\njan\tjawne\n",
        "empty": b"\n\n\n\n\n",
    },
    # The first line is DozwoloneSieci, the second a command line, the rest Urzadzenia.txt.
    "fuzz_device_trust": {
        "all_kinds": b"10.20.0.0/16, 2001:db8::/32, ::ffff:10.0.0.0/104, 1.2.3.4\n"
                     b"123-456-0\tzatwierdz\tWX%201\tDEADBEEF00000001\n"
                     b"# opis\r\npowiazanie\tWX1\t0012A4FF00003B01\t2024-05-24 10:30:00\r\n"
                     b"oczekuje\tWX1\tDEADBEEF00000001\t2024-05-24 10:30:00\t2024-05-24 10:31:00\t2\t127.0.0.3\r\n"
                     b"odrzucone\tWX%092\tDEADBEEF00000002\t2024-05-24 10:32:00\r\n",
        "damaged": b"10.0.0.0/33,siec\n1\tx\n"
                   b"powiazanie\tWX1\t0012A4FF00003B01\r\npowiazanie\tW%2\t0012A4FF00003B01\t2024-05-24 10:30:00\r\n",
    },
}

for target, files in seeds.items():
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
