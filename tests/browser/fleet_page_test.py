"""The fleet's page in a real browser (headless Chromium through Selenium) against a real Beaconhall
fed by devicesim: the login, the markers and the list, live updates, a lost connection, a route with
its stops and the trips, tiles through the server, a phone's screen, the keyboard."""

import os
import tempfile
import time
import unittest

import pages_support as ps

LOGIN_TITLE = "Beaconhall – logowanie"
MAP_TITLE = "Beaconhall – mapa floty"


class PageTest(unittest.TestCase):
    """A server of the test's own and a browser with a fresh profile."""

    sections = ""
    files = None
    width, height = 1366, 768
    phone = False

    def setUp(self):
        ps.skip_without_browser()
        self.server = ps.PagesServer(sections=self.sections, files=self.files)
        self.addCleanup(self.server.remove)
        self.sims = []
        self.addCleanup(self.stop_sims)
        self.browser = ps.open_browser(tempfile.mkdtemp(prefix="kesta-chromium-"), self.width, self.height,
                                       self.phone)
        self.addCleanup(self.browser.quit)

    def stop_sims(self):
        for p in self.sims:
            if p.poll() is None:
                p.kill()
            p.wait()

    def sim(self, *arguments):
        """devicesim in the background: a frame is recorded as it comes, the session's closing pause
        need not be waited for."""
        self.sims.append(self.server.devicesim(*arguments, background=True))

    def js(self, script, *arguments):
        return self.browser.execute_script(script, *arguments)

    def fetch_json(self, path):
        """A data address read by the page itself, with its session."""
        return self.browser.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(function (r) { return r.json().then(function (j) { done([r.status, j]); }); },"
            " function (e) { done([0, String(e)]); });", path)

    def log_in(self, base=None, user="jan", password="tajnehaslo1"):
        self.browser.get((base or self.server.url("")) + "/")
        self.assertEqual(self.browser.title, LOGIN_TITLE)
        self.browser.find_element("id", "uzytkownik").send_keys(user)
        self.browser.find_element("id", "haslo").send_keys(password)
        self.browser.find_element("css selector", "button[type=submit]").click()

    def wait(self, condition, timeout=20, what="the page"):
        value = ps.wait_for(condition, timeout)
        if not value:
            self.fail("waited %d s for %s; the server said:\n%s" % (timeout, what, self.server.errors()))
        return value

    def choose(self, name):
        """Clicks the vehicle's entry in the list once it is there; the list is drawn anew with each
        update, so an entry found may be gone by the click and is then looked for again."""
        from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException

        selector = '#pojazdy button[data-nazwa="%s"]' % name

        def click():
            try:
                self.browser.find_element("css selector", selector).click()
                return True
            except (NoSuchElementException, StaleElementReferenceException):
                return False

        self.wait(click, what="%s in the list" % name)

    def map_ready(self):
        self.wait(lambda: self.browser.title == MAP_TITLE and self.js("return !!document.querySelector('.leaflet-container')"),
                  what="the map page")

    def markers(self):
        """What the map shows: each single vehicle's title and each gathering's count."""
        return self.js("""
            var single = [], groups = [];
            document.querySelectorAll('.leaflet-marker-icon.pojazd').forEach(function (e) { single.push(e.title); });
            document.querySelectorAll('.leaflet-marker-icon.grupa').forEach(function (e) {
              groups.push(parseInt(e.textContent, 10)); });
            return [single, groups];""")

    def shown(self):
        single, groups = self.markers()
        return len(single) + sum(groups)

    def marker_centre(self, name):
        return self.js("""
            var name = arguments[0];
            var e = Array.prototype.find.call(document.querySelectorAll('.leaflet-marker-icon.pojazd'),
                function (m) { return m.title.indexOf(name + ' ') === 0; });
            if (!e) return null;
            var r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];""", name)

    def screenshot(self, name):
        os.makedirs(ps.SCREENSHOTS, exist_ok=True)
        path = os.path.join(ps.SCREENSHOTS, name)
        self.assertTrue(self.browser.save_screenshot(path))
        self.assertGreater(os.path.getsize(path), 10000)

    def details(self, name):
        """The text of the open details of the vehicle, once they have faded in."""
        return self.wait(lambda: "".join(e.text for e in self.browser.find_elements(
            "css selector", ".leaflet-popup-content .dymek") if e.text.startswith(name + "\n")),
            what="the details of " + name)

    def labels_and_discs(self):
        """Each name shown on the map with its box, and the box of every marker, as the screen has them."""
        return self.js("""
            function box(e) { var r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }
            return [Array.prototype.map.call(document.querySelectorAll('.leaflet-container .etykieta'),
                        function (e) { return e.offsetParent ? [e.textContent].concat(box(e)) : null; })
                      .filter(function (l) { return l; }),
                    Array.prototype.map.call(document.querySelectorAll('.leaflet-marker-icon'), box)];""")

    def console_errors(self):
        """What the browser's console said was an error (a refused script or style, an exception)."""
        return [e["message"] for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]

    def press(self, *keys):
        """Keys typed into whatever has the focus (the list is drawn anew with each fleet, so an
        element found a moment ago may be gone; the focus stays on its vehicle)."""
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.browser).send_keys(*keys).perform()

    def text(self, element_id):
        return self.browser.find_element("id", element_id).text


class Login(PageTest):
    def test_the_login_form_refuses_a_wrong_password_and_a_logout_closes_the_session(self):
        self.browser.get(self.server.url("/"))
        # Without a session the page is the login form, in Polish.
        self.assertTrue(self.browser.current_url.endswith("/logowanie"))
        self.assertEqual(self.browser.title, LOGIN_TITLE)
        labels = [e.text for e in self.browser.find_elements("css selector", "label")]
        self.assertEqual(labels, ["Użytkownik", "Hasło"])
        self.assertEqual(self.browser.find_element("css selector", "button[type=submit]").text, "Zaloguj")

        self.log_in(password="zgadywane1")
        # The answer comes once the password is checked, off the pages' thread.
        alert = self.wait(lambda: self.browser.find_elements("css selector", "[role=alert]"),
                          what="the refusal")[0]
        self.assertEqual(self.browser.title, LOGIN_TITLE)
        self.assertEqual(alert.text, "Nieprawidłowa nazwa użytkownika lub hasło.")
        self.assertNotIn("bh_sesja", [c["name"] for c in self.browser.get_cookies()])
        # The name typed stays, the password does not.
        self.assertEqual(self.browser.find_element("id", "uzytkownik").get_attribute("value"), "jan")
        self.assertEqual(self.browser.find_element("id", "haslo").get_attribute("value"), "")

        self.browser.find_element("id", "haslo").send_keys("tajnehaslo1")
        self.browser.find_element("css selector", "button[type=submit]").click()
        self.map_ready()
        self.assertIn("Zalogowano: jan", self.browser.find_element("css selector", "header").text)
        self.assertIn("bh_sesja", [c["name"] for c in self.browser.get_cookies()])

        self.browser.find_element("id", "wyloguj").click()
        self.wait(lambda: self.browser.title == LOGIN_TITLE, what="the login form after the logout")
        self.assertEqual(self.fetch_json("/api/flota")[0], 401)
        self.browser.get(self.server.url("/"))
        self.assertTrue(self.browser.current_url.endswith("/logowanie"))


SILENT_ROW = ('"Nazwa";"Grupa Kategoria Infomation";"Data-godzina";"Kierowca";"Prędkość";"GPS";"Silnik";"Punkty";'
              '"Vgraniczna";"Licencja";"Paliwo";"Licznik";"Szerokość geograficzna Latitude";'
              '"Długość geograficzna Longitude";"Odczyt";"PROBA_ODCZYTU"\r\n'
              '"CICHY";"Postój";"2026.12.01-10:00";"Brak ID";"0.00 Km/h";"OK";"WYŁ";"100 m";"50 Km/h";'
              '"0012A4FF00003B01";"Plywak-57 %%";"0";"52.1000000N";"21.2500000E";;\r\n')


class FleetOnTheMap(PageTest):
    sections = "[Mapa]\r\nKafelki=\r\nBezRaportuMinut=5\r\n"
    # One vehicle silent since long before the server started: a row of the table's file.
    files = {"dane/Aktualne.txt": SILENT_ROW.encode("cp1250")}

    def setUp(self):
        super().setUp()
        # A fleet around Warsaw, and four vehicles on one spot, which gather at every zoom.
        self.sim("--fleet", "12", "--centre", "52.2297,21.0122", "--area", "8", "--reports", "1", "--limit", "60000")
        self.sim("--fleet", "4", "--prefix", "RAZEM", "--position", "52.30,21.10", "--speed", "0", "--limit", "60000")
        self.vehicles = 17

    def fleet(self):
        status, fleet = self.fetch_json("/api/flota")
        self.assertEqual(status, 200)
        return fleet

    def test_every_vehicle_is_on_the_map_clusters_included_and_in_the_list(self):
        from selenium.webdriver.common.keys import Keys
        self.log_in()
        self.map_ready()

        self.wait(lambda: self.shown() == self.vehicles, what="17 vehicles on the map")
        single, groups = self.markers()
        self.assertIn(4, groups, "the four on one spot gather")
        fleet = self.fleet()
        self.assertEqual(fleet["liczby"]["wszystkie"], self.vehicles)
        # The state in a shape and a word as well as a colour: each marker says its state, and its
        # shape is the state's own.
        shape = {"jazda": "polygon", "postój": "rect", "bez raportu": "circle"}
        by_name = {v["nazwa"]: v for v in fleet["pojazdy"]}
        for title in single:
            name, state = title.split(" – ")
            vehicle = by_name[name]
            word = {"jazda": "jazda", "postoj": "postój", "bez_raportu": "bez raportu"}[vehicle["stan"]]
            self.assertEqual(state, word + (", za szybko" if vehicle["zaSzybko"] else ""))
            drawn = self.js("""
                var title = arguments[0];
                var e = Array.prototype.find.call(document.querySelectorAll('.leaflet-marker-icon.pojazd'),
                    function (m) { return m.title === title; });
                return [e.querySelector('svg.ksztalt > :not(.pierscien)').tagName,
                        !!e.querySelector('svg .pierscien')];""", title)
            self.assertEqual(drawn, [shape[word], vehicle["zaSzybko"]], title)
        self.assertIn("CICHY – bez raportu", single)

        # Each name stands beside its marker, clear of every marker and of every other name, so none is
        # cut ("SIM11" never reads "SIM1"); where every side is taken it is left out.
        def overlap(a, b):
            return a[0] < b[2] - 0.5 and b[0] < a[2] - 0.5 and a[1] < b[3] - 0.5 and b[1] < a[3] - 0.5
        labels, discs = self.wait(lambda: (lambda ld: ld if len(ld[0]) >= len(single) // 2 else None)(
            self.labels_and_discs()), what="the names beside the markers")
        centres = {}
        for title in single:
            centres[title.split(" – ")[0]] = self.marker_centre(title.split(" – ")[0])
        for name, *box in labels:
            self.assertIn(name, centres, "a name only beside a marker of its own")
            for disc in discs:
                self.assertFalse(overlap(box, disc), "%s covered by a marker at %s" % (name, disc))
            for other, *other_box in labels:
                if other != name:
                    self.assertFalse(overlap(box, other_box), "%s and %s overlap" % (name, other))
            x, y = centres[name]
            nearest = max(box[0] - x, x - box[2], box[1] - y, y - box[3])
            self.assertLess(nearest, 20, "%s stands away from its marker" % name)

        legend = [e.get_attribute("textContent") for e in
                  self.browser.find_elements("css selector", ".legenda li > span:last-child")]
        self.assertEqual(legend, ["jazda", "postój", "bez raportu > 5 min", "za szybko", "kilka razem",
                                  "kilka, różne stany"])
        # No tile server set: the graticule alone, and no tile asked for.
        self.assertEqual(self.js("return document.querySelectorAll('img.leaflet-tile').length"), 0)
        self.assertTrue(self.js("return !!document.querySelector('canvas.siatka')"))

        # The list: every vehicle, the counts, the search and the two filters.
        items = lambda: [e.get_attribute("data-nazwa") for e in self.browser.find_elements("css selector", "#pojazdy button")]
        self.assertEqual(sorted(items()), sorted(by_name))
        counts = self.text("liczby")
        self.assertIn("Pojazdy: 17 (na mapie 17)", counts)
        self.assertIn("Bez raportu > 5 min: 1", counts)
        self.assertIn("Za szybko: %d" % fleet["liczby"]["zaSzybko"], counts)
        self.browser.find_element("id", "szukaj").send_keys("razem")
        self.wait(lambda: len(items()) == 4, what="the search")
        self.assertTrue(all(n.startswith("RAZEM") for n in items()))
        self.assertIn("Na liście: 4", self.text("liczby"))
        self.browser.find_element("id", "szukaj").send_keys(Keys.CONTROL, "a", Keys.BACKSPACE)
        self.browser.find_element("id", "tylkoBezRaportu").click()
        self.wait(lambda: items() == ["CICHY"], what="the silent filter")
        self.assertIn("od ", self.browser.find_element("css selector", "#pojazdy button").text)
        self.browser.find_element("id", "tylkoBezRaportu").click()
        self.browser.find_element("id", "tylkoZaSzybko").click()
        fast = sorted(v["nazwa"] for v in self.fleet()["pojazdy"] if v["zaSzybko"])
        self.wait(lambda: sorted(items()) == fast, what="the too fast filter")
        for e in self.browser.find_elements("css selector", "#pojazdy button"):
            self.assertIn("za szybko", e.text)
        self.browser.find_element("id", "tylkoZaSzybko").click()
        self.screenshot("desktop.png")
        # Nothing the page loaded was refused, nothing it ran failed.
        self.assertEqual(self.console_errors(), [])

    def test_a_vehicle_chosen_from_the_list_is_centred_and_its_details_open(self):
        self.log_in()
        self.map_ready()
        self.wait(lambda: len(self.browser.find_elements("css selector", "#pojazdy button")) == self.vehicles,
                  what="the list")
        # One of the four on one spot: the gathering opens to show it.
        self.choose("RAZEM2")
        popup = self.details("RAZEM2")
        self.assertIn("postój", popup)
        self.assertEqual(self.browser.find_element("css selector", '#pojazdy button[data-nazwa="RAZEM2"]')
                         .get_attribute("aria-pressed"), "true")
        self.assertIn("wybrany", self.js("""
            return Array.prototype.find.call(document.querySelectorAll('.leaflet-marker-icon.pojazd'),
                function (m) { return m.title.indexOf('RAZEM2 ') === 0; }).className;"""))
        self.assertEqual(self.browser.find_element("id", "pojazd").get_attribute("value"), "RAZEM2")

    def test_a_gathering_reached_by_the_keyboard_opens_with_enter(self):
        from selenium.webdriver.common.keys import Keys
        self.log_in()
        self.map_ready()
        self.wait(lambda: 4 in self.markers()[1], what="the four gathered")

        def spread():
            return sorted(t for t in self.markers()[0] if t.startswith("RAZEM")) == ["RAZEM%d – postój" % i for i in range(4)]

        # Enter does what a click does: it zooms in on the gathering, and where the four stand on one
        # spot at every zoom it spreads them around it. Each time Tab finds the gathering anew.
        for _ in range(20):
            for _ in range(100):
                self.press(Keys.TAB)
                focused = self.js("var e = document.activeElement, l = e.querySelector('.liczba');"
                                  " return e.classList.contains('grupa') && l ? l.getAttribute('aria-label') : null;")
                if focused and focused.startswith("4 "):
                    break
            else:
                self.fail("Tab never reached the gathering of four")
            self.assertEqual(focused, "4 pojazdy: postój 4")
            self.press(Keys.ENTER)
            if ps.wait_for(spread, 2):
                break
        self.assertTrue(spread(), "the four never spread")

    def test_the_keyboard_reaches_the_search_and_a_vehicle(self):
        from selenium.webdriver.common.keys import Keys
        self.log_in()
        self.map_ready()
        self.wait(lambda: len(self.browser.find_elements("css selector", "#pojazdy button")) == self.vehicles,
                  what="the list")
        self.press(Keys.TAB)
        self.assertEqual(self.browser.switch_to.active_element.text, "Przejdź do listy pojazdów")
        self.press(Keys.ENTER)
        self.wait(lambda: self.browser.switch_to.active_element.get_attribute("id") == "szukaj", what="the search field")
        self.press("CICHY", Keys.ENTER)
        popup = self.details("CICHY")
        self.assertIn("bez raportu od", popup)
        # Tab goes on through the filters to the vehicle found.
        reached = []
        for _ in range(6):
            self.press(Keys.TAB)
            reached.append(self.js("var e = document.activeElement; return e.getAttribute('data-nazwa') || e.id;"))
        self.assertIn("CICHY", reached)


class Phone(PageTest):
    width, height = 390, 844
    phone = True

    def test_on_a_phone_the_list_folds_away_and_opens_over_the_map(self):
        self.sim("--fleet", "6", "--centre", "52.2297,21.0122", "--area", "6", "--reports", "1", "--limit", "60000")
        self.log_in()
        self.map_ready()
        toggle = self.browser.find_element("id", "przelacznikListy")
        panel = self.browser.find_element("id", "panel")
        self.assertEqual(toggle.get_attribute("aria-expanded"), "false")
        self.assertFalse(panel.is_displayed())
        map_box = self.browser.find_element("id", "mapa").rect
        self.assertEqual(map_box["width"], self.js("return document.documentElement.clientWidth"))
        self.wait(lambda: self.shown() == 6, what="six vehicles on the map")
        self.screenshot("phone.png")

        toggle.click()
        self.assertEqual(toggle.get_attribute("aria-expanded"), "true")
        self.assertTrue(panel.is_displayed())
        self.assertEqual(panel.rect["width"], map_box["width"])
        self.screenshot("phone-list.png")
        self.choose("SIM3")
        # Chosen: the list folds so the map shows it.
        self.wait(lambda: not panel.is_displayed(), what="the list to fold")
        self.details("SIM3")

        # A table asked for folds the list away too and shows under the map; the page never grows
        # wider than the screen (a wide table scrolls in its own box).
        toggle.click()
        self.browser.find_element("id", "zakladkaZakres").click()
        self.assertEqual(self.browser.find_element("id", "pojazd").get_attribute("value"), "SIM3")
        self.browser.find_element("id", "pokazPrzejazdy").click()
        table = self.browser.find_element("id", "tabele")
        self.wait(lambda: table.is_displayed() and not panel.is_displayed(), what="the trips under the map")
        self.assertTrue(self.text("tytulTabeli").startswith("Przejazdy: SIM3"))
        self.assertGreater(len(self.browser.find_elements("css selector", "#tabela thead th")), 5)
        self.assertTrue(self.browser.find_element("id", "mapa").is_displayed())
        self.assertEqual(self.js("return document.documentElement.scrollWidth"), map_box["width"])
        self.assertLessEqual(table.rect["x"] + table.rect["width"], map_box["width"])
        self.screenshot("phone-table.png")


class Live(PageTest):
    def below(self, name, other):
        """Whether name's marker stands south of other's on the screen; None while either is missing."""
        a, b = self.marker_centre(name), self.marker_centre(other)
        return None if a is None or b is None else a[1] > b[1]

    def test_a_moving_vehicle_moves_without_a_reload(self):
        self.sim("--registration", "STOJ", "--position", "51.0,22.0", "--speed", "0", "--limit", "60000")
        self.sim("--registration", "RUCH", "--position", "52.2,21.0", "--limit", "60000")
        self.log_in()
        self.map_ready()
        self.wait(lambda: self.below("RUCH", "STOJ") is False, what="RUCH north of STOJ")
        self.js("window.bezPrzeladowania = true;")
        self.sim("--registration", "RUCH", "--position", "50.06,19.94", "--limit", "60000")
        self.wait(lambda: self.below("RUCH", "STOJ"), 10, what="RUCH south of STOJ")
        self.assertTrue(self.js("return window.bezPrzeladowania === true"), "the page was reloaded")
        self.assertTrue(self.text("polaczenie").startswith("Na żywo"))

    def test_a_lost_connection_is_said_and_the_page_catches_up_when_it_is_back(self):
        proxy = ps.DroppingProxy(self.server.web_port)
        self.addCleanup(proxy.close)
        self.sim("--registration", "STOJ", "--position", "51.0,22.0", "--speed", "0", "--limit", "60000")
        self.sim("--registration", "RUCH", "--position", "52.2,21.0", "--limit", "60000")
        self.log_in("http://127.0.0.1:%d" % proxy.port)
        self.map_ready()
        self.wait(lambda: self.below("RUCH", "STOJ") is False, what="RUCH north of STOJ")
        self.js("window.bezPrzeladowania = true;")

        proxy.drop()
        self.wait(lambda: self.text("polaczenie").startswith("⚠ Utracono połączenie z serwerem"), 10,
                  what="the lost connection said")
        self.assertIn("Dane z ", self.text("polaczenie"))
        # Meanwhile the vehicle drives on; the page cannot know.
        self.sim("--registration", "RUCH", "--position", "50.06,19.94", "--limit", "60000")
        time.sleep(2)
        self.assertIs(self.below("RUCH", "STOJ"), False)

        proxy.restore()
        self.wait(lambda: self.below("RUCH", "STOJ"), 15, what="RUCH south of STOJ once back")
        self.assertTrue(self.text("polaczenie").startswith("Na żywo"))
        self.assertTrue(self.js("return window.bezPrzeladowania === true"), "the page was reloaded")


ROUTE = """driver ABC
start 52.2000 21.0000
stand 600
drive 52.3349 21.0000 60
stand 1800
drive 52.3349 21.2207 60
stand 1200
drive 52.2000 21.0000 60
stand 600
"""


class Route(PageTest):
    # The trip rules 400 times shorter, as the route is played 400 times faster than the clock.
    sections = "[Przejazdy]\r\nPostojSekund=0,75\r\nPrzejazdSekund=0,75\r\nPrzerwaMinut=0,0375\r\nLicznikMaksKmh=100000\r\n"

    def test_a_vehicles_route_is_drawn_with_its_stops_and_its_trips_are_a_table(self):
        route = os.path.join(self.server.folder, "trasa.txt")
        with open(route, "w") as f:
            f.write(ROUTE)
        played = self.server.devicesim("--registration", "WX1", "--route", route, "--route-every", "30",
                                       "--time-scale", "400", "--distance", "9950")
        self.assertIn("summary", played)
        self.log_in()
        self.map_ready()
        self.choose("WX1")
        self.browser.find_element("id", "zakladkaZakres").click()
        self.assertEqual(self.browser.find_element("id", "pojazd").get_attribute("value"), "WX1")
        self.browser.find_element("css selector", "button[data-zakres=dzis]").click()
        since, until = (self.browser.find_element("id", f).get_attribute("value") for f in ("od", "do"))
        self.browser.find_element("id", "pokazTrase").click()
        summary = self.wait(lambda: self.text("wynikZakresu").startswith("Trasa WX1:") and self.text("wynikZakresu"),
                            what="the route")
        status, route_data = self.fetch_json("/api/trasa?pojazd=WX1&od=%s&do=%s" % (since, until))
        self.assertEqual(status, 200)
        stops = route_data["postoje"]
        self.assertGreaterEqual(len(stops), 3)
        self.assertIn("%d punktów" % route_data["punktowZPozycja"], summary)
        self.assertIn("postoje: %d" % len(stops), summary)
        self.assertGreater(len(self.browser.find_elements("css selector", "path.trasa")), 0)
        self.assertEqual(len(self.browser.find_elements("css selector", ".postoj-trasy")), len(stops))
        self.assertEqual(len(self.browser.find_elements("css selector", "#postoje li")), len(stops))
        # Its ends named in words, not by a colour alone.
        self.assertEqual([e.text for e in self.browser.find_elements("css selector", ".leaflet-marker-icon.kraniec-trasy")],
                         ["początek", "koniec"])
        # The chosen vehicle's details close so the route shows whole.
        self.wait(lambda: not self.browser.find_elements("css selector", ".leaflet-popup"), what="the details to close")
        # The stops stand on the line: within the box the drawn route covers.
        outside = self.js("""
            var box = null;
            document.querySelectorAll('path.trasa').forEach(function (p) {
              var r = p.getBoundingClientRect();
              box = box ? {l: Math.min(box.l, r.left), t: Math.min(box.t, r.top), r: Math.max(box.r, r.right),
                           b: Math.max(box.b, r.bottom)} : {l: r.left, t: r.top, r: r.right, b: r.bottom};
            });
            return Array.prototype.filter.call(document.querySelectorAll('.postoj-trasy'), function (s) {
              var r = s.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
              return x < box.l - 3 || x > box.r + 3 || y < box.t - 3 || y > box.b + 3;
            }).length;""")
        self.assertEqual(outside, 0)
        self.screenshot("route.png")

        self.browser.find_element("id", "pokazPrzejazdy").click()
        self.wait(lambda: self.browser.find_element("id", "tabele").is_displayed(), what="the trips")
        status, trips = self.fetch_json("/api/przejazdy?pojazd=WX1&od=%s&do=%s" % (since, until))
        self.assertEqual(status, 200)
        headers = [e.text for e in self.browser.find_elements("css selector", "#tabela thead th")]
        self.assertEqual(headers, [c["tytul"] for c in trips["kolumny"]])
        rows = self.browser.find_elements("css selector", "#tabela tbody tr")
        self.assertEqual(len(rows), len(trips["wiersze"]))
        self.assertGreaterEqual(len(rows), 2)
        self.assertTrue(rows[0].text.startswith("WX1"))
        self.assertTrue(self.browser.find_element("css selector", "#tabela tfoot tr").text.startswith("Razem"))
        self.assertTrue(self.text("tytulTabeli").startswith("Przejazdy: WX1"))
        self.screenshot("trips.png")

        # WX1's registration from another device: refused, an event of the range, a table as the trips are.
        self.sim("--registration", "WX1", "--device-number", "DEADBEEF00000001", "--limit", "60000")
        query = "/api/zdarzenia?pojazd=WX1&od=%s&do=%s" % (since, until)
        events = self.wait(lambda: (lambda a: a[0] == 200 and a[1]["wiersze"] and a[1])(self.fetch_json(query)),
                           what="the refusal's event")
        self.browser.find_element("id", "pokazZdarzenia").click()
        self.wait(lambda: self.text("tytulTabeli").startswith("Zdarzenia: WX1"), what="the events")
        headers = [e.text for e in self.browser.find_elements("css selector", "#tabela thead th")]
        self.assertEqual(headers, [c["tytul"] for c in events["kolumny"]])
        rows = self.browser.find_elements("css selector", "#tabela tbody tr")
        self.assertEqual(len(rows), len(events["wiersze"]))
        self.assertIn("inne urządzenie", rows[0].text)
        self.assertIn("DEADBEEF00000001", rows[0].text)
        self.screenshot("events.png")

        # A range the server refuses: its words, marked as a failure, and the route drawn stays.
        self.js("document.getElementById('od').value = '2026-01-01T00:00';"
                "document.getElementById('do').value = '2026-03-01T00:00';")
        status, refusal = self.fetch_json("/api/trasa?pojazd=WX1&od=2026-01-01T00:00&do=2026-03-01T00:00")
        self.assertEqual(status, 400)
        self.browser.find_element("id", "pokazTrase").click()
        self.wait(lambda: self.text("wynikZakresu") == refusal["blad"], what="the refusal")
        self.assertEqual(self.browser.find_element("id", "wynikZakresu").get_attribute("class"), "blad")
        self.assertEqual(len(self.browser.find_elements("css selector", ".postoj-trasy")), len(stops))


class Tiles(PageTest):
    def setUp(self):
        self.tiles = ps.TileServer()
        self.addCleanup(self.tiles.close)
        self.sections = ("[Mapa]\r\nKafelki=http://127.0.0.1:%d/{z}/{x}/{y}.png\r\nAtrybucja=Kafelki <b>testowe</b>\r\n"
                         % self.tiles.port)
        super().setUp()

    def test_tiles_come_through_the_server_and_the_attribution_is_text(self):
        self.sim("--registration", "WX1", "--position", "52.2,21.0", "--limit", "60000")
        self.log_in()
        self.map_ready()
        loaded = self.wait(lambda: self.js(
            "return Array.prototype.map.call(document.querySelectorAll('img.leaflet-tile-loaded'), function (i) {"
            " return i.src; });"), what="tiles")
        for src in loaded:
            self.assertTrue(src.startswith(self.server.url("/kafelki/")), src)
        self.assertGreater(len(self.tiles.asked), 0)
        self.assertEqual(self.browser.find_element("css selector", ".leaflet-control-attribution").text,
                         "Kafelki <b>testowe</b>")


class TilesAway(PageTest):
    def setUp(self):
        # A tile server's address where nothing listens.
        self.sections = "[Mapa]\r\nKafelki=http://127.0.0.1:%d/{z}/{x}/{y}.png\r\n" % ps.free_port()
        super().setUp()

    def test_without_an_answering_tile_server_the_graticule_shows_and_says_why(self):
        self.sim("--registration", "WX1", "--position", "52.2,21.0", "--limit", "60000")
        self.log_in()
        self.map_ready()
        note = self.wait(lambda: self.js("var n = document.querySelector('.notka-mapy');"
                                         " return n && !n.hidden && n.textContent;"), what="the note on the map")
        self.assertEqual(note, "Brak podkładu mapy: serwer kafelków nie odpowiada")
        self.assertTrue(self.js("return !!document.querySelector('canvas.siatka')"))
        self.assertEqual(self.js("return document.querySelectorAll('img.leaflet-tile-loaded').length"), 0)
        self.wait(lambda: self.shown() == 1, what="WX1 on the map")
        self.screenshot("tiles-away.png")


if __name__ == "__main__":
    unittest.main()
