// What the page's scripts share: building elements, Polish forms of numbers, times and durations,
// and reading the server's data addresses.
"use strict";

var Flota = window.Flota || {};
window.Flota = Flota;

Flota.el = function (tag, attributes, children) {
  var e = document.createElement(tag);
  Object.keys(attributes || {}).forEach(function (k) {
    if (k === "text") e.textContent = attributes[k];
    else if (k === "className") e.className = attributes[k];
    else e.setAttribute(k, attributes[k]);
  });
  (children || []).forEach(function (c) {
    if (c !== null && c !== undefined) e.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
  });
  return e;
};

function dwa(n) {
  return (n < 10 ? "0" : "") + n;
}

// A moment the server gives in UTC, in this browser's local time: "2026-03-01 08:00:00".
Flota.czas = function (utc) {
  if (!utc) return "–";
  var d = new Date(utc);
  if (isNaN(d.getTime())) return utc;
  return d.getFullYear() + "-" + dwa(d.getMonth() + 1) + "-" + dwa(d.getDate()) + " " + dwa(d.getHours()) + ":" +
    dwa(d.getMinutes()) + ":" + dwa(d.getSeconds());
};

// What a datetime-local field holds and the data addresses take: "2026-03-01T08:00".
Flota.poleCzasu = function (d) {
  return d.getFullYear() + "-" + dwa(d.getMonth() + 1) + "-" + dwa(d.getDate()) + "T" + dwa(d.getHours()) + ":" +
    dwa(d.getMinutes());
};

Flota.liczba = function (x, miejsc) {
  if (x === null || x === undefined) return "–";
  return Number(x).toFixed(miejsc || 0).replace(".", ",");
};

// Seconds as the reports write them: "1:05:09".
Flota.trwanie = function (sekundy) {
  if (sekundy === null || sekundy === undefined) return "–";
  var s = Math.max(0, Math.round(sekundy));
  return Math.floor(s / 3600) + ":" + dwa(Math.floor(s / 60) % 60) + ":" + dwa(s % 60);
};

// How long a vehicle has been silent, in the window's words.
Flota.cisza = function (sekundy) {
  var m = Math.floor((sekundy || 0) / 60);
  if (m < 1) return "< 1 min";
  if (m < 60) return m + " min";
  if (m < 24 * 60) return Math.floor(m / 60) + " godz. " + (m % 60) + " min";
  var h = Math.floor(m / 60), dni = Math.floor(h / 24);
  return dni + (dni === 1 ? " dzień " : " dni ") + (h % 24) + " godz.";
};

// "1 pojazd", "3 pojazdy", "12 pojazdów", "22 pojazdy".
Flota.pojazdy = function (n) {
  var d = n % 10, s = n % 100;
  return n + (n === 1 ? " pojazd" : d >= 2 && d <= 4 && (s < 12 || s > 14) ? " pojazdy" : " pojazdów");
};

Flota.slowoStanu = { jazda: "jazda", postoj: "postój", bez_raportu: "bez raportu" };

// A data address's JSON; a failure rejects with the server's own words. A session that ended sends
// the browser to the login form.
Flota.pobierz = function (adres) {
  return fetch(adres, { credentials: "same-origin", headers: { Accept: "application/json" } }).then(function (r) {
    return r.json().catch(function () { return {}; }).then(function (dane) {
      if (r.status === 401) Flota.sesjaZakonczona();
      if (!r.ok) {
        var e = new Error(dane.blad || ("Serwer odpowiedział kodem " + r.status + "."));
        e.status = r.status;
        throw e;
      }
      return dane;
    });
  }, function () {
    throw new Error("Brak połączenia z serwerem.");
  });
};

Flota.sesjaZakonczona = function () {
  window.location.assign("/logowanie");
};
