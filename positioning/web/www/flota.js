// The page's start: the map's settings, then the fleet live from the server's event stream. A lost
// connection is said at the top and the browser comes back by itself with the last version it had,
// so the server sends what changed meanwhile; a session that ended sends it to the login form.
"use strict";

(function () {
  var stanPolaczenia, panel, przelacznik;
  var zrodlo = null, ostatniDokument = null, ostatnieZdarzenie = 0;
  // The server sends the fleet at least every 30 s: a stream silent for longer is dead.
  var CISZA_STRUMIENIA_MS = 70000;
  var waskiEkran = window.matchMedia("(max-width: 699px)");

  function powiedz(klasa, tekst) {
    stanPolaczenia.className = klasa;
    stanPolaczenia.textContent = tekst;
  }

  // Today's moments by their time alone.
  function kiedy(utc) {
    var t = Flota.czas(utc);
    return t.slice(0, 10) === Flota.czas(new Date().toISOString()).slice(0, 10) ? t.slice(11) : t;
  }

  function naZywo() {
    powiedz("na-zywo", "Na żywo" + (ostatniDokument ? " · stan na " + kiedy(ostatniDokument.czas) : ""));
  }

  function utracono() {
    powiedz("utracono", "⚠ Utracono połączenie z serwerem – ponawiam…" +
      (ostatniDokument ? " Dane z " + kiedy(ostatniDokument.czas) + "." : ""));
  }

  function dokument(d) {
    ostatniDokument = d;
    Flota.Mapa.pokazFlote(d);
    Flota.Lista.pokaz(d);
    naZywo();
  }

  function polacz() {
    if (zrodlo) zrodlo.close();
    ostatnieZdarzenie = Date.now();
    zrodlo = new EventSource("/api/flota/strumien");
    zrodlo.addEventListener("open", function () {
      ostatnieZdarzenie = Date.now();
      naZywo();
    });
    zrodlo.addEventListener("flota", function (e) {
      ostatnieZdarzenie = Date.now();
      try {
        dokument(JSON.parse(e.data));
      } catch (blad) {
        powiedz("utracono", "Nie udało się odczytać danych floty: " + blad.message);
      }
    });
    zrodlo.addEventListener("koniec", function () {
      zrodlo.close();
      powiedz("utracono", "Sesja zakończona.");
      Flota.sesjaZakonczona();
    });
    zrodlo.addEventListener("error", function () {
      utracono();
      // The browser retries a dropped connection by itself; one refused (no session, an error page
      // of a proxy) it gives up: ask whether the session lives and start again.
      if (zrodlo.readyState === EventSource.CLOSED) setTimeout(sprawdzIPolacz, 3000);
    });
  }

  function sprawdzIPolacz() {
    Flota.pobierz("/api/sesja").then(polacz, function (e) {
      if (e.status !== 401) setTimeout(sprawdzIPolacz, 5000);
    });
  }

  function pilnujStrumienia() {
    if (zrodlo && Date.now() - ostatnieZdarzenie > CISZA_STRUMIENIA_MS) {
      utracono();
      polacz();
    }
  }

  function ustawPanel(otwarty) {
    document.body.classList.toggle("panel-zwiniety", !otwarty);
    przelacznik.setAttribute("aria-expanded", otwarty ? "true" : "false");
    Flota.Mapa.odswiez();
  }

  // The panel's two tabs: the vehicles, and a vehicle's route and reports.
  Flota.zakladka = function (ktora) {
    [["zakladkaPojazdy", "czescPojazdy"], ["zakladkaZakres", "zakres"]].forEach(function (z) {
      var wybrana = z[1] === ktora;
      document.getElementById(z[0]).setAttribute("aria-selected", wybrana ? "true" : "false");
      document.getElementById(z[1]).hidden = !wybrana;
    });
  };

  // On a phone the list folds away once something is to be seen on the map.
  Flota.pokazMapeNaTelefonie = function () {
    if (waskiEkran.matches) ustawPanel(false);
  };

  // Chosen in the list or on the map: marked in both, named in the range form. On a phone the list
  // folds away so the map shows the vehicle.
  Flota.wybierz = function (nazwa, wysrodkuj) {
    Flota.Mapa.wybierz(nazwa, wysrodkuj);
    Flota.Lista.wybierz(nazwa);
    Flota.Zakres.ustawPojazd(nazwa);
    if (wysrodkuj) Flota.pokazMapeNaTelefonie();
  };

  function start() {
    stanPolaczenia = document.getElementById("polaczenie");
    panel = document.getElementById("panel");
    przelacznik = document.getElementById("przelacznikListy");
    Flota.pobierz("/api/mapa").then(function (ustawienia) {
      Flota.Mapa.utworz(ustawienia);
      Flota.Lista.utworz(ustawienia);
      Flota.Zakres.utworz(ustawienia);
      ustawPanel(!waskiEkran.matches);
      document.getElementById("zakladkaPojazdy").addEventListener("click", function () { Flota.zakladka("czescPojazdy"); });
      document.getElementById("zakladkaZakres").addEventListener("click", function () { Flota.zakladka("zakres"); });
      przelacznik.addEventListener("click", function () {
        ustawPanel(document.body.classList.contains("panel-zwiniety"));
      });
      document.getElementById("pokazWszystkie").addEventListener("click", function () {
        Flota.Mapa.pokazWszystkie();
        Flota.pokazMapeNaTelefonie();
      });
      polacz();
      setInterval(pilnujStrumienia, 5000);
    }, function (e) {
      powiedz("utracono", e.message + " Ponawiam…");
      setTimeout(start, 5000);
    });
  }

  start();
})();
