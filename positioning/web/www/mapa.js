// The fleet on the map as the window draws it: moving green, stopped blue, silent grey, a red ring
// when too fast, markers that overlap gathered with their count. Each state has its own shape as
// well (triangle, square, circle), so the colour is never the only sign. Tiles come through the
// server; without them, and under tiles that fail, a graticule.
"use strict";

(function () {
  var SVG = "http://www.w3.org/2000/svg";

  function svg(tag, attributes) {
    var e = document.createElementNS(SVG, tag);
    Object.keys(attributes).forEach(function (k) { e.setAttribute(k, attributes[k]); });
    return e;
  }

  // A state's shape, for the map, the list and the legend.
  Flota.ksztalt = function (stan, zaSzybko) {
    var s = svg("svg", { viewBox: "-4 -4 26 26", "class": "ksztalt " + stan, "aria-hidden": "true" });
    if (zaSzybko) s.appendChild(svg("circle", { cx: 9, cy: 9, r: 11.5, "class": "pierscien" }));
    if (stan === "jazda") s.appendChild(svg("polygon", { points: "9,0 18,17 0,17" }));
    else if (stan === "postoj") s.appendChild(svg("rect", { x: 1.5, y: 1.5, width: 15, height: 15 }));
    else s.appendChild(svg("circle", { cx: 9, cy: 9, r: 7.5 }));
    return s;
  };

  Flota.opisPojazdu = function (p) {
    return p.nazwa + " – " + Flota.slowoStanu[p.stan] + (p.zaSzybko ? ", za szybko" : "");
  };

  var map, skupisko, trasa, notka, pusto, ustawienia;
  var znaczniki = {};
  var wybrany = null;
  // Counts the requests to centre a vehicle: one that a later view (another vehicle, a route) has
  // replaced does nothing when the map gets round to it.
  var celowanie = 0;
  // Until the operator moves the map it keeps the whole fleet in view.
  var sledzenie = true, sterujemy = 0, pierwszy = true;

  function wyglad(p) {
    return p.stan + (p.zaSzybko ? "!" : "") + (p.nazwa === wybrany ? "*" : "");
  }

  function ikona(p) {
    var html = Flota.el("span", { className: "wnetrze" }, [Flota.ksztalt(p.stan, p.zaSzybko)]);
    return L.divIcon({
      html: html, iconSize: [30, 30], iconAnchor: [15, 15], popupAnchor: [0, -12],
      className: "pojazd " + p.stan + (p.zaSzybko ? " za-szybko" : "") + (p.nazwa === wybrany ? " wybrany" : "")
    });
  }

  function ikonaGrupy(grupa) {
    var dzieci = grupa.getAllChildMarkers();
    var stany = {}, szybkie = 0;
    dzieci.forEach(function (m) {
      stany[m.pojazd.stan] = (stany[m.pojazd.stan] || 0) + 1;
      if (m.pojazd.zaSzybko) szybkie++;
    });
    var rodzaje = Object.keys(stany);
    var opis = Flota.pojazdy(dzieci.length) + ": " + rodzaje.map(function (s) {
      return Flota.slowoStanu[s] + " " + stany[s];
    }).join(", ") + (szybkie ? ", za szybko " + szybkie : "");
    var bok = Math.round(30 + 4 * Math.log10(dzieci.length));
    // Vehicles of one state carry its shape on the circle as well as its colour.
    return L.divIcon({
      html: Flota.el("span", { className: "liczba", title: opis, "aria-label": opis },
        [String(grupa.getChildCount()), rodzaje.length === 1 ? Flota.ksztalt(rodzaje[0], false) : null]),
      className: "grupa " + (rodzaje.length === 1 ? rodzaje[0] : "rozne") + (szybkie ? " za-szybko" : ""),
      iconSize: [bok, bok]
    });
  }

  function wiersz(tytul, wartosc) {
    return [Flota.el("dt", { text: tytul }), Flota.el("dd", { text: wartosc || "–" })];
  }

  // What the window's tooltip tells, and when the server took the report.
  function dymek(znacznik) {
    var p = znacznik.pojazd, t = p.tabela || {};
    var predkosc = (p.predkoscKmh === null ? "–" : Flota.liczba(p.predkoscKmh, 0) + " km/h") +
      (p.limitKmh ? " (limit " + p.limitKmh + " km/h)" : "") + (p.zaSzybko ? " – ZA SZYBKO" : "");
    var wiersze = [].concat(wiersz("Stan", Flota.slowoStanu[p.stan] +
        (p.stan === "bez_raportu" ? " od " + Flota.cisza(p.bezRaportuSekund) : "")),
      wiersz("Czas", t.OPIS), wiersz("Prędkość", predkosc), wiersz("Kierowca", t.KIEROWCA),
      wiersz("Paliwo", t.PALIWO), wiersz("Silnik", t.SILNIK), wiersz("GPS", t.GPS),
      wiersz("Odebrano", p.odebrano ? Flota.czas(p.odebrano) : "–"));
    var trasaDzis = null;
    if (ustawienia.historia) {
      trasaDzis = Flota.el("button", { type: "button", className: "trasa-dzis", text: "Trasa z dziś" });
      trasaDzis.addEventListener("click", function () { Flota.Zakres.trasaDzis(p.nazwa); });
    }
    return Flota.el("div", { className: "dymek" }, [Flota.el("strong", { text: p.nazwa }), Flota.el("dl", {}, wiersze), trasaDzis]);
  }

  // Names beside the markers, in a pane above every marker, so that no disc ever covers a name (SIM11
  // never reads SIM1): right of the marker, else left, above or below, else left out where every side
  // is taken by a disc or a name placed before. The chosen vehicle's name is placed first.
  var etykiety = {}, paneEtykiet, czekaEtykiety = false;

  function etykieta(nazwa) {
    var e = etykiety[nazwa];
    if (!e) {
      e = etykiety[nazwa] = Flota.el("span", { className: "etykieta", text: nazwa, "aria-hidden": "true" });
      paneEtykiet.appendChild(e);
      e.rozmiar = [e.offsetWidth, e.offsetHeight];
    }
    return e;
  }

  function nachodza(a, b) {
    return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;
  }

  function rozmiescEtykiety() {
    czekaEtykiety = false;
    paneEtykiet.style.display = "";
    var kontener = map.getContainer().getBoundingClientRect(), widok = map.getSize();
    var tarcze = [], zajete = [], pokazane = {};
    map.getContainer().querySelectorAll(".leaflet-marker-icon").forEach(function (e) {
      var r = e.getBoundingClientRect();
      if (r.width) tarcze.push({ l: r.left - kontener.left, t: r.top - kontener.top, r: r.right - kontener.left, b: r.bottom - kontener.top });
    });
    var nazwy = Object.keys(znaczniki).sort();
    if (znaczniki[wybrany]) nazwy.unshift(wybrany);
    nazwy.forEach(function (n) {
      var m = znaczniki[n];
      if (pokazane[n] !== undefined || skupisko.getVisibleParent(m) !== m) return;
      var c = map.latLngToContainerPoint(m.getLatLng());
      if (c.x < -100 || c.y < -100 || c.x > widok.x + 100 || c.y > widok.y + 100) return;
      var e = etykieta(n), w = e.rozmiar[0], h = e.rozmiar[1], pol = 15;
      var miejsca = [[c.x + pol, c.y - h / 2], [c.x - pol - w, c.y - h / 2], [c.x - w / 2, c.y - pol - h], [c.x - w / 2, c.y + pol]];
      pokazane[n] = null;
      for (var i = 0; i < miejsca.length; i++) {
        var r = { l: miejsca[i][0], t: miejsca[i][1], r: miejsca[i][0] + w, b: miejsca[i][1] + h };
        if (tarcze.some(function (t) { return nachodza(r, t); }) || zajete.some(function (z) { return nachodza(r, z); })) continue;
        zajete.push(r);
        pokazane[n] = r;
        break;
      }
    });
    Object.keys(etykiety).forEach(function (n) {
      var e = etykiety[n], r = pokazane[n];
      if (!znaczniki[n]) {
        e.remove();
        delete etykiety[n];
        return;
      }
      e.hidden = !r;
      if (r) L.DomUtil.setPosition(e, map.containerPointToLayerPoint([Math.round(r.l), Math.round(r.t)]));
    });
  }

  function etykietyPozniej() {
    if (czekaEtykiety) return;
    czekaEtykiety = true;
    requestAnimationFrame(rozmiescEtykiety);
  }

  function zMapy(operacja) {
    sterujemy++;
    try { operacja(); } finally { sterujemy--; }
  }

  function granicePojazdow() {
    var g = L.latLngBounds([]);
    Object.keys(znaczniki).forEach(function (n) { g.extend(znaczniki[n].getLatLng()); });
    return g;
  }

  function pilnujWidoku(wymus) {
    var g = granicePojazdow();
    if (!g.isValid()) return;
    if (wymus || !map.getBounds().pad(-0.08).contains(g)) {
      zMapy(function () { map.fitBounds(g, { padding: [48, 48], maxZoom: 15, animate: false }); });
    }
  }

  // Degrees between graticule lines so that they stand about this far apart, as in the window.
  function krokSiatki(zoom, piksele) {
    var kroki = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 45, 90];
    var chciany = piksele * 360 / (256 * Math.pow(2, zoom));
    for (var i = 0; i < kroki.length; i++) if (kroki[i] >= chciany) return kroki[i];
    return 90;
  }

  function stopnie(wartosc, krok, dodatnia, ujemna) {
    var miejsc = krok >= 1 ? 0 : Math.ceil(-Math.log10(krok) - 1e-9);
    var t = Math.abs(wartosc).toFixed(miejsc).replace(".", ",") + "°";
    return Math.abs(wartosc) > 1e-9 ? t + (wartosc > 0 ? dodatnia : ujemna) : t;
  }

  // Lines of latitude and longitude drawn under the tiles, over the whole view.
  var Siatka = L.Layer.extend({
    onAdd: function (m) {
      this._plotno = Flota.el("canvas", { className: "siatka", "aria-hidden": "true" });
      m.getContainer().insertBefore(this._plotno, m.getContainer().firstChild);
      m.on("move zoom viewreset resize zoomend moveend", this._rysuj, this);
      this._rysuj();
    },
    onRemove: function (m) {
      m.off("move zoom viewreset resize zoomend moveend", this._rysuj, this);
      this._plotno.remove();
    },
    _rysuj: function () {
      var m = this._map, rozmiar = m.getSize(), skala = window.devicePixelRatio || 1;
      var c = this._plotno;
      c.width = rozmiar.x * skala;
      c.height = rozmiar.y * skala;
      c.style.width = rozmiar.x + "px";
      c.style.height = rozmiar.y + "px";
      var g = c.getContext("2d");
      g.setTransform(skala, 0, 0, skala, 0, 0);
      // Above and below the world: the window's colour for outside.
      var gora = m.latLngToContainerPoint([85.0511, 0]).y, dol = m.latLngToContainerPoint([-85.0511, 0]).y;
      g.fillStyle = "#d6dae0";
      g.fillRect(0, 0, rozmiar.x, rozmiar.y);
      g.fillStyle = "#eef0ea";
      g.fillRect(0, Math.max(0, gora), rozmiar.x, Math.min(rozmiar.y, dol) - Math.max(0, gora));
      var krok = krokSiatki(m.getZoom(), 110);
      var b = m.getBounds();
      g.strokeStyle = "#b0b8c4";
      g.lineWidth = 1;
      g.fillStyle = "#606a7a";
      g.font = "10px sans-serif";
      var k, x, y, lon, lat;
      for (k = Math.ceil(Math.max(-180, b.getWest()) / krok); k * krok <= Math.min(180, b.getEast()); k++) {
        lon = k * krok;
        x = Math.round(m.latLngToContainerPoint([0, lon]).x) + 0.5;
        g.beginPath();
        g.moveTo(x, Math.max(0, gora));
        g.lineTo(x, Math.min(rozmiar.y, dol));
        g.stroke();
        g.fillText(stopnie(lon, krok, "E", "W"), x + 3, Math.max(0, gora) + 12);
      }
      for (k = Math.ceil(Math.max(-85, b.getSouth()) / krok); k * krok <= Math.min(85, b.getNorth()); k++) {
        lat = k * krok;
        y = Math.round(m.latLngToContainerPoint([lat, 0]).y) + 0.5;
        g.beginPath();
        g.moveTo(0, y);
        g.lineTo(rozmiar.x, y);
        g.stroke();
        g.fillText(stopnie(lat, krok, "N", "S"), 3, y - 3);
      }
    }
  });

  function wpisLegendy(znak, tekst) {
    return Flota.el("li", {}, [znak, Flota.el("span", { text: tekst })]);
  }

  function probkaGrupy(klasa, liczba) {
    return Flota.el("span", { className: "grupa probka " + klasa, "aria-hidden": "true" },
      [Flota.el("span", { className: "liczba" }, [liczba, klasa === "rozne" ? null : Flota.ksztalt(klasa, false)])]);
  }

  var Legenda = L.Control.extend({
    options: { position: "topright" },
    onAdd: function () {
      var szczegoly = Flota.el("details", { className: "legenda" }, [
        Flota.el("summary", { text: "Legenda" }),
        Flota.el("ul", {}, [
          wpisLegendy(Flota.ksztalt("jazda", false), "jazda"),
          wpisLegendy(Flota.ksztalt("postoj", false), "postój"),
          wpisLegendy(Flota.ksztalt("bez_raportu", false), "bez raportu > " + ustawienia.bezRaportuMinut + " min"),
          wpisLegendy(Flota.ksztalt("jazda", true), "za szybko"),
          wpisLegendy(probkaGrupy("jazda", "3"), "kilka razem"),
          wpisLegendy(probkaGrupy("rozne", "2"), "kilka, różne stany")
        ])
      ]);
      if (window.matchMedia("(min-width: 700px)").matches) szczegoly.open = true;
      L.DomEvent.disableClickPropagation(szczegoly);
      return szczegoly;
    }
  });

  function pokazNotke(tekst) {
    notka.textContent = tekst;
    notka.hidden = !tekst;
  }

  Flota.Mapa = {
    utworz: function (u) {
      ustawienia = u;
      map = L.map("mapa", { minZoom: 2, maxZoom: 19, worldCopyJump: true, zoomSnap: 1 });
      map.attributionControl.setPrefix(false);
      zMapy(function () { map.setView([52.0, 19.4], 6); });
      new Siatka().addTo(map);
      notka = Flota.el("p", { className: "notka-mapy", role: "status", hidden: "" });
      pusto = Flota.el("p", { className: "pusta-mapa", hidden: "" });
      map.getContainer().appendChild(notka);
      map.getContainer().appendChild(pusto);
      if (u.kafelki) {
        // Leaflet writes the attribution as markup: ours is text.
        var atrybucja = Flota.el("span", { text: u.atrybucja || "" }).innerHTML;
        var kafelki = L.tileLayer(u.adresKafelkow, { attribution: atrybucja, maxZoom: 19, maxNativeZoom: 19 });
        kafelki.on("tileerror", function () { pokazNotke("Brak podkładu mapy: serwer kafelków nie odpowiada"); });
        kafelki.on("tileload", function () { pokazNotke(""); });
        kafelki.addTo(map);
      }
      new Legenda().addTo(map);
      skupisko = L.markerClusterGroup({
        iconCreateFunction: ikonaGrupy, showCoverageOnHover: false, maxClusterRadius: 36,
        spiderfyOnMaxZoom: true, chunkedLoading: true
      });
      map.addLayer(skupisko);
      // A route's stops and ends stand above the fleet's markers, the names above both.
      map.createPane("trasa");
      paneEtykiet = map.createPane("etykiety");
      // While the map zooms the names would stand where the markers were.
      map.on("zoomstart", function () { paneEtykiet.style.display = "none"; });
      map.on("zoomend moveend resize", etykietyPozniej);
      skupisko.on("animationend spiderfied unspiderfied", etykietyPozniej);
      trasa = L.layerGroup().addTo(map);
      map.on("dragstart", function () { sledzenie = false; });
      map.on("zoomstart", function () { if (!sterujemy) sledzenie = false; });
    },

    // The newest document of the fleet: markers added, moved, restyled or removed, no reload.
    pokazFlote: function (dokument) {
      var nowe = [], zmienione = [], obecne = {};
      dokument.pojazdy.forEach(function (p) {
        if (p.szerokosc === null || p.dlugosc === null) return;
        obecne[p.nazwa] = true;
        var m = znaczniki[p.nazwa];
        if (!m) {
          m = L.marker([p.szerokosc, p.dlugosc], { icon: ikona(p), title: Flota.opisPojazdu(p), keyboard: true, riseOnHover: true });
          m.pojazd = p;
          m.bindPopup(dymek, { autoPanPadding: [24, 24] });
          m.on("click", function () { Flota.wybierz(p.nazwa, false); });
          znaczniki[p.nazwa] = m;
          nowe.push(m);
          return;
        }
        var byl = m.pojazd;
        m.pojazd = p;
        if (byl.szerokosc !== p.szerokosc || byl.dlugosc !== p.dlugosc) m.setLatLng([p.szerokosc, p.dlugosc]);
        if (wyglad(byl) !== wyglad(p)) {
          m.options.title = Flota.opisPojazdu(p);
          m.setIcon(ikona(p));
          zmienione.push(m);
        }
        if (m.isPopupOpen()) m.getPopup().update();
      });
      Object.keys(znaczniki).forEach(function (n) {
        if (obecne[n]) return;
        skupisko.removeLayer(znaczniki[n]);
        delete znaczniki[n];
      });
      if (nowe.length) skupisko.addLayers(nowe);
      if (zmienione.length) skupisko.refreshClusters(zmienione);
      if (sledzenie) pilnujWidoku(pierwszy);
      if (Object.keys(znaczniki).length) pierwszy = false;
      etykietyPozniej();
      pusto.textContent = "Brak pozycji do pokazania";
      pusto.hidden = Object.keys(znaczniki).length > 0;
    },

    // Marks a vehicle; chosen from the list it is also centred (the map stops following the fleet).
    // A clicked marker opens its own details.
    wybierz: function (nazwa, wysrodkuj) {
      var poprzedni = znaczniki[wybrany];
      wybrany = nazwa;
      if (poprzedni) poprzedni.setIcon(ikona(poprzedni.pojazd));
      var m = znaczniki[nazwa];
      etykietyPozniej();
      if (!m) return;
      m.setIcon(ikona(m.pojazd));
      if (!wysrodkuj) return;
      sledzenie = false;
      var to = ++celowanie;
      skupisko.zoomToShowLayer(m, function () {
        if (to !== celowanie) return;
        map.panTo(m.getLatLng());
        m.openPopup();
      });
    },

    pokazWszystkie: function () {
      sledzenie = true;
      pilnujWidoku(true);
    },

    // A route: its line (red where faster than its limit), start and end, its stops.
    pokazTrase: function (t) {
      trasa.clearLayers();
      celowanie++;
      map.stop();
      map.closePopup();
      var punkty = t.punkty;
      if (!punkty.length) return;
      // The view first: drawn into a view about to change, the stops' markers would slide into place
      // while the gatherings animate.
      sledzenie = false;
      zMapy(function () {
        map.fitBounds(L.latLngBounds(punkty.map(function (p) { return [p.szerokosc, p.dlugosc]; })),
          { padding: [40, 40], maxZoom: 16, animate: false });
      });
      var odcinek = [], szybki = null;
      function zamknij() {
        if (odcinek.length > 1)
          L.polyline(odcinek, { className: szybki ? "trasa za-szybko" : "trasa", weight: 4, interactive: false }).addTo(trasa);
      }
      punkty.forEach(function (p) {
        var teraz = p.limitKmh !== null && p.limitKmh > 0 && p.predkoscKmh !== null && p.predkoscKmh > p.limitKmh;
        var punkt = [p.szerokosc, p.dlugosc];
        if (szybki !== null && teraz !== szybki) {
          odcinek.push(punkt);
          zamknij();
          odcinek = [];
        }
        szybki = teraz;
        odcinek.push(punkt);
      });
      zamknij();
      // Its ends: a dot on the spot and a word beside it, the start's above, the end's below.
      [[punkty[0], "początek", [-4, 22]], [punkty[punkty.length - 1], "koniec", [-4, -4]]].forEach(function (k) {
        var punkt = [k[0].szerokosc, k[0].dlugosc], opis = k[1] + " trasy: " + Flota.czas(k[0].czas);
        L.circleMarker(punkt, { className: "kraniec-trasy", radius: 5, interactive: false }).addTo(trasa);
        L.marker(punkt, {
          icon: L.divIcon({ className: "kraniec-trasy", html: Flota.el("span", { text: k[1] }), iconSize: [60, 18], iconAnchor: k[2] }),
          title: opis, keyboard: false, pane: "trasa"
        }).addTo(trasa);
      });
      t.postoje.forEach(function (s, i) {
        if (s.szerokosc === null || s.dlugosc === null) return;
        L.marker([s.szerokosc, s.dlugosc], {
          icon: L.divIcon({ className: "postoj-trasy", html: Flota.el("span", { text: "P" + (i + 1) }), iconSize: [26, 20] }),
          title: Flota.opisPostoju(s, i), keyboard: true, pane: "trasa"
        }).bindPopup(Flota.opisPostoju(s, i)).addTo(trasa);
      });
      etykietyPozniej();
    },

    pokazPostoj: function (s) {
      sledzenie = false;
      map.setView([s.szerokosc, s.dlugosc], Math.max(map.getZoom(), 15));
    },

    ukryjTrase: function () {
      trasa.clearLayers();
      etykietyPozniej();
    },

    odswiez: function () {
      map.invalidateSize();
    }
  };

  // "P2 postój 2027-01-02 07:17–07:47 (0:30:30), kierowca ABC": the end's date only when it is another day.
  Flota.opisPostoju = function (s, i) {
    var od = Flota.czas(s.poczatek), doKiedy = Flota.czas(s.koniec);
    return "P" + (i + 1) + " postój " + od.slice(0, 16) + "–" +
      (doKiedy.slice(0, 10) === od.slice(0, 10) ? doKiedy.slice(11, 16) : doKiedy.slice(0, 16)) + " (" +
      Flota.trwanie(s.sekund) + ")" + (s.silnikSekund ? ", silnik pracował " + Flota.trwanie(s.silnikSekund) : "") +
      (s.kierowca ? ", kierowca " + s.kierowca : "");
  };
})();
