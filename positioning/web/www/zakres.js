// A vehicle and a range: its route drawn on the map with its stops, its trips and events as tables.
// The quick ranges are worked out from the clock each time they are used, as in the window.
"use strict";

(function () {
  var pole = {};

  function id(n) { return document.getElementById(n); }

  function polnoc(d, dni) {
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() + (dni || 0));
  }

  var szybkie = {
    godzina: function (teraz) { return [new Date(teraz.getTime() - 3600e3), new Date(teraz.getTime() + 60e3)]; },
    dzis: function (teraz) { return [polnoc(teraz), polnoc(teraz, 1)]; },
    wczoraj: function (teraz) { return [polnoc(teraz, -1), polnoc(teraz)]; },
    tydzien: function (teraz) { return [polnoc(teraz, -6), polnoc(teraz, 1)]; }
  };

  function ustawZakres(nazwa) {
    var z = szybkie[nazwa](new Date());
    pole.od.value = Flota.poleCzasu(z[0]);
    pole.do.value = Flota.poleCzasu(z[1]);
  }

  function zapytanie() {
    return "?pojazd=" + encodeURIComponent(pole.pojazd.value.trim()) + "&od=" + encodeURIComponent(pole.od.value) +
      "&do=" + encodeURIComponent(pole.do.value);
  }

  function gotowy() {
    if (!pole.formularz.reportValidity()) return false;
    return true;
  }

  function powiedz(tekst, blad) {
    pole.wynik.textContent = tekst;
    pole.wynik.className = blad ? "blad" : "";
  }

  function trasa() {
    if (!gotowy()) return;
    var pojazd = pole.pojazd.value.trim();
    powiedz("Wczytuję trasę pojazdu " + pojazd + "…");
    Flota.pobierz("/api/trasa" + zapytanie()).then(function (t) {
      Flota.Mapa.pokazTrase(t);
      var szybkich = t.punkty.filter(function (p) {
        return p.limitKmh !== null && p.limitKmh > 0 && p.predkoscKmh !== null && p.predkoscKmh > p.limitKmh;
      }).length;
      if (!t.punkty.length) powiedz("Trasa " + t.pojazd + ": brak pozycji w tym zakresie.");
      else powiedz("Trasa " + t.pojazd + ": " + t.punktowZPozycja + " punktów" +
        (t.przerzedzona ? " (na mapie " + t.punkty.length + ")" : "") + ", postoje: " + t.postoje.length +
        (szybkich ? ", ponad Vmax: " + szybkich : "") + ".");
      pole.postoje.replaceChildren.apply(pole.postoje, t.postoje.map(function (s, i) {
        var b = Flota.el("button", { type: "button", text: Flota.opisPostoju(s, i) });
        b.addEventListener("click", function () { Flota.Mapa.pokazPostoj(s); });
        return Flota.el("li", {}, [b]);
      }));
      pole.ukryj.hidden = false;
      Flota.pokazMapeNaTelefonie();
    }, function (e) { powiedz(e.message, true); });
  }

  function komorka(wartosc, typ) {
    if (wartosc === null || wartosc === undefined) return "";
    if (typ === "moment") return Flota.czas(wartosc);
    if (typ === "czas") return Flota.trwanie(wartosc);
    if (typ === "liczba") return Flota.liczba(wartosc, Number.isInteger(wartosc) ? 0 : 1);
    return String(wartosc);
  }

  // A table as the data addresses give it: columns with their titles and types, rows, totals.
  function pokazTabele(tytul, dane) {
    var kolumny = dane.kolumny || [];
    var glowa = Flota.el("thead", {}, [Flota.el("tr", {}, kolumny.map(function (k) {
      return Flota.el("th", { scope: "col", text: k.tytul });
    }))]);
    function tr(wiersz, klasa) {
      return Flota.el("tr", klasa ? { className: klasa } : {}, wiersz.map(function (w, i) {
        var typ = kolumny[i] ? kolumny[i].typ : "tekst";
        return Flota.el("td", { className: typ, text: komorka(w, typ) });
      }));
    }
    var cialo = Flota.el("tbody", {}, (dane.wiersze || []).map(function (w) { return tr(w); }));
    var czesci = [glowa, cialo];
    if (dane.razem && dane.wiersze && dane.wiersze.length) {
      var razem = dane.razem.slice();
      if (razem.length && (razem[0] === null || razem[0] === "")) razem[0] = "Razem";
      czesci.push(Flota.el("tfoot", {}, [tr(razem, "razem")]));
    }
    pole.tabela.replaceChildren.apply(pole.tabela, czesci);
    pole.opisTabeli.textContent = dane.wiersze && dane.wiersze.length ? "" : "Brak wierszy w tym zakresie.";
    pole.tytulTabeli.textContent = tytul;
    pole.tabele.hidden = false;
    Flota.pokazMapeNaTelefonie();
    Flota.Mapa.odswiez();
  }

  function tabela(adres, nazwa) {
    if (!gotowy()) return;
    var tytul = nazwa + ": " + pole.pojazd.value.trim() + ", " + pole.od.value.replace("T", " ") + " – " +
      pole.do.value.replace("T", " ");
    powiedz("Wczytuję: " + nazwa.toLocaleLowerCase("pl") + "…");
    Flota.pobierz(adres + zapytanie()).then(function (dane) {
      powiedz("");
      pokazTabele(tytul, dane);
    }, function (e) { powiedz(e.message, true); });
  }

  Flota.Zakres = {
    utworz: function (ustawienia) {
      ["formularz:formularzZakresu", "pojazd:pojazd", "od:od", "do:do", "wynik:wynikZakresu", "postoje:postoje",
        "ukryj:ukryjTrase", "tabele:tabele", "tabela:tabela", "tytulTabeli:tytulTabeli", "opisTabeli:opisTabeli",
        "lista:pojazdyHistorii"].forEach(function (p) {
        var c = p.split(":");
        pole[c[0]] = id(c[1]);
      });
      if (!ustawienia.historia) {
        pole.formularz.hidden = true;
        id("historiaWylaczona").hidden = false;
        return;
      }
      ustawZakres("dzis");
      pole.formularz.querySelectorAll("button[data-zakres]").forEach(function (b) {
        b.addEventListener("click", function () { ustawZakres(b.getAttribute("data-zakres")); });
      });
      pole.formularz.addEventListener("submit", function (e) { e.preventDefault(); trasa(); });
      id("pokazPrzejazdy").addEventListener("click", function () { tabela("/api/przejazdy", "Przejazdy"); });
      id("pokazZdarzenia").addEventListener("click", function () { tabela("/api/zdarzenia", "Zdarzenia"); });
      pole.ukryj.addEventListener("click", function () {
        Flota.Mapa.ukryjTrase();
        pole.postoje.replaceChildren();
        pole.ukryj.hidden = true;
        powiedz("");
      });
      id("zamknijTabele").addEventListener("click", function () {
        pole.tabele.hidden = true;
        Flota.Mapa.odswiez();
      });
      Flota.pobierz("/api/pojazdy").then(function (d) {
        pole.lista.replaceChildren.apply(pole.lista, d.pojazdy.map(function (n) { return Flota.el("option", { value: n }); }));
      }, function () {});
    },

    ustawPojazd: function (nazwa) {
      if (pole.pojazd) pole.pojazd.value = nazwa;
    },

    // From a marker's details: today's route of that vehicle.
    trasaDzis: function (nazwa) {
      pole.pojazd.value = nazwa;
      ustawZakres("dzis");
      Flota.zakladka("zakres");
      trasa();
    }
  };
})();
