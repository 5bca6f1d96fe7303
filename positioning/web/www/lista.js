// The list beside the map: every vehicle with its state in a shape and a word, its speed and driver;
// search by name or driver, the silent and the too fast alone, the fleet's counts.
"use strict";

(function () {
  var pojazdy = [], wybrany = null, bezRaportuMinut = 60;
  var lista, liczby, szukaj, tylkoBezRaportu, tylkoZaSzybko, brak;

  function pasuje(p, tekst) {
    if (tylkoBezRaportu.checked && p.stan !== "bez_raportu") return false;
    if (tylkoZaSzybko.checked && !p.zaSzybko) return false;
    if (!tekst) return true;
    var kierowca = (p.tabela && p.tabela.KIEROWCA) || "";
    return (p.nazwa + " " + kierowca).toLocaleLowerCase("pl").indexOf(tekst) >= 0;
  }

  function widoczne() {
    var tekst = szukaj.value.trim().toLocaleLowerCase("pl");
    return pojazdy.filter(function (p) { return pasuje(p, tekst); });
  }

  function pozycja(p) {
    var t = p.tabela || {};
    var czesci = [];
    if (p.stan === "bez_raportu") czesci.push("od " + Flota.cisza(p.bezRaportuSekund));
    if (p.predkoscKmh !== null) czesci.push(Flota.liczba(p.predkoscKmh, 0) + " km/h");
    if (t.KIEROWCA) czesci.push(t.KIEROWCA);
    if (p.szerokosc === null) czesci.push("brak pozycji");
    return czesci.join(" · ");
  }

  function element(p) {
    var przycisk = Flota.el("button", {
      type: "button", className: "pojazd-listy " + p.stan, "data-nazwa": p.nazwa,
      "aria-pressed": p.nazwa === wybrany ? "true" : "false"
    }, [
      Flota.ksztalt(p.stan, p.zaSzybko),
      Flota.el("span", { className: "nazwa", text: p.nazwa }),
      Flota.el("span", { className: "stan", text: Flota.slowoStanu[p.stan] }),
      p.zaSzybko ? Flota.el("span", { className: "za-szybko", text: "za szybko" + (p.limitKmh ? " (limit " + p.limitKmh + ")" : "") }) : null,
      Flota.el("span", { className: "szczegoly", text: pozycja(p) })
    ]);
    przycisk.addEventListener("click", function () { Flota.wybierz(p.nazwa, true); });
    return Flota.el("li", {}, [przycisk]);
  }

  function rysuj() {
    // The list is drawn anew with each document; the vehicle that had the focus keeps it.
    var aktywny = document.activeElement && lista.contains(document.activeElement) ?
      document.activeElement.getAttribute("data-nazwa") : null;
    var pokazane = widoczne();
    var nowe = document.createDocumentFragment();
    pokazane.forEach(function (p) { nowe.appendChild(element(p)); });
    lista.replaceChildren(nowe);
    if (aktywny) {
      var b = lista.querySelector('button[data-nazwa="' + CSS.escape(aktywny) + '"]');
      if (b) b.focus({ preventScroll: true });
    }
    brak.hidden = pokazane.length > 0;
    brak.textContent = pojazdy.length ? "Żaden pojazd nie pasuje do wyboru." : "Brak pojazdów.";
  }

  function policz(dokument) {
    var l = dokument.liczby, naMapie = pojazdy.filter(function (p) { return p.szerokosc !== null; }).length;
    var pokazane = widoczne().length;
    liczby.replaceChildren(
      Flota.el("span", { text: "Pojazdy: " + l.wszystkie + " (na mapie " + naMapie + ")" }),
      Flota.el("span", { className: l.bezRaportu ? "licznik bez-raportu" : "licznik", text: "Bez raportu > " + bezRaportuMinut + " min: " + l.bezRaportu }),
      Flota.el("span", { className: l.zaSzybko ? "licznik za-szybko" : "licznik", text: "Za szybko: " + l.zaSzybko }),
      pokazane !== pojazdy.length ? Flota.el("span", { text: "Na liście: " + pokazane }) : ""
    );
  }

  var ostatni = null;

  Flota.Lista = {
    utworz: function (ustawienia) {
      bezRaportuMinut = ustawienia.bezRaportuMinut;
      lista = document.getElementById("pojazdy");
      liczby = document.getElementById("liczby");
      szukaj = document.getElementById("szukaj");
      brak = document.getElementById("brakPojazdow");
      tylkoBezRaportu = document.getElementById("tylkoBezRaportu");
      tylkoZaSzybko = document.getElementById("tylkoZaSzybko");
      [szukaj, tylkoBezRaportu, tylkoZaSzybko].forEach(function (e) {
        e.addEventListener("input", function () { rysuj(); if (ostatni) policz(ostatni); });
      });
      // Enter in the search chooses the first vehicle found, as the window's "Szukaj" does.
      szukaj.addEventListener("keydown", function (e) {
        if (e.key !== "Enter") return;
        e.preventDefault();
        var pierwszy = widoczne()[0];
        if (pierwszy) Flota.wybierz(pierwszy.nazwa, true);
      });
    },

    pokaz: function (dokument) {
      ostatni = dokument;
      pojazdy = dokument.pojazdy;
      rysuj();
      policz(dokument);
    },

    wybierz: function (nazwa) {
      wybrany = nazwa;
      lista.querySelectorAll("button[aria-pressed]").forEach(function (b) {
        b.setAttribute("aria-pressed", b.getAttribute("data-nazwa") === nazwa ? "true" : "false");
      });
      var b = lista.querySelector('button[data-nazwa="' + CSS.escape(nazwa) + '"]');
      if (b) b.scrollIntoView({ block: "nearest" });
    }
  };
})();
