// The page's style and script, written inline into every page: no file
// beside it, no host, nothing evaluated from text. The script reads the
// zones' rows from the array Z the page holds, each zone
// [key, locked, writers, trace rank, START, rows...] with seven numbers a
// row, in the order of the steps: micro, writer, store (1) or read (0),
// value, over, lost, how (0 seen, 1 inferred, 2 exact).
#include "shmplot.h"

// Gives the page its looks and its replay: on a change of zone the script turns that zone's rows
// into a finished list of states, one a step, so that moving back or forth only picks another
// index. Moves from keys, buttons, menu, timer, picture and address fragment all go through
// choisir, which keeps the step within the list before montrer fills the page from it. They share
// zone, etape, etats and minuteur. Z and the elements looked up by id must exist before the script
// runs, since its last lines attach handlers and show a first state at once.
const char PAGE_STYLE[] = R"(
body{margin:0;font-family:"DejaVu Sans",Verdana,sans-serif;color:#000;background:#fff}
figure{margin:0}
#image g.zone{cursor:pointer}
#rejeu{box-sizing:border-box;min-height:100vh;padding:12px 24px;font-size:22px}
#haut{display:flex;gap:16px;align-items:baseline;flex-wrap:wrap}
#titre{font-size:22px;margin:0}
select,button{font:inherit;font-size:20px;color:#000;background:#fff;border:2px solid #000;border-radius:4px;padding:2px 10px}
button:focus,select:focus{outline:4px solid #000;outline-offset:2px}
#ou{font-size:20px}
#etat{display:flex;gap:40px;align-items:center;margin:8px 0}
#compteur{font-size:80px;font-weight:bold;line-height:1;min-width:2.5ch;text-align:center}
.sous{font-size:20px;text-align:center}
.chiffre{font-size:22px}.chiffre b{font-size:30px}
#phrase{font-size:30px;margin:6px 0;min-height:1.3em}
#phrase.perte{font-weight:bold;border-left:10px solid #000;padding-left:12px}
#maniere{font-size:20px;margin:0;min-height:1.3em}
#maniere span{border:2px dashed #000;padding:0 8px}
table{border-collapse:collapse;font-size:22px;margin:6px 0}
th,td{padding:3px 14px;text-align:left;border-bottom:1px solid #999}
td.copie{text-align:right;font-weight:bold}
tr.ici{outline:3px solid #000}tr.ici th::before{content:"\25B6  "}
#commandes{display:flex;gap:8px;flex-wrap:wrap;margin-top:8px}
#aide{font-size:20px;margin:8px 0 0}
kbd{border:1px solid #000;border-radius:3px;padding:0 4px}
)";

// etatsDe takes the rows in order, since each state builds on those before. A store looks up the
// author of the value it overwrites before recording itself, as the two values can be equal: from
// START 0, W1 and W2 read 0, W1 stores 1, W2 stores 1 over 1 with lost 1; the phrase names W1's
// increment, compteur is 1, ideal 2, perdus 1. The | 0 wraps a copy to 32 bits: 2147483647 gives
// -2147483648. fragment adds the trace rank when an earlier zone has the same key, because suivre
// without it takes the first match.
const char PAGE_SCRIPT[] = R"(
"use strict";
const $ = (id) => document.getElementById(id);
const LENTEURS = [4000, 2000, 1000, 500, 250, 100];
const TOURS = 10;
let zone = 0, etape = 0, etats = [], minuteur = 0, lenteur = 2;

function etatsDe(z) {
  const verrou = z[1] === 1, n = z[2], depart = z[4], lignes = [];
  for (let i = 5; i + 6 < z.length; i += 7) lignes.push(z.slice(i, i + 7));
  const w = [];
  for (let k = 0; k < n; k++) w.push({vu: false, copie: null, tient: false, fois: 0});
  const auteurs = new Map();
  let compteur = depart, ecritures = 0, perdus = 0;
  return lignes.map((l) => {
    const [micro, e, store, v, o, p, how] = l, x = w[e - 1];
    let phrase;
    x.vu = true;
    if (store === 0) {
      x.copie = (v + 1) | 0; x.tient = true; // its copy, one up, held through the pause
      phrase = "W" + e + " reads " + v + ".";
    } else {
      phrase = "W" + e + " stores " + v + (p === 0 ? "." : " over " + o + ": ");
      if (p === 1) {
        const a = auteurs.get(o);
        phrase += a === undefined ? "1 increment is lost." :
          a === e ? "its own increment is lost." : "W" + a + "'s increment is lost.";
      } else if (p > 1) {
        phrase += p + " increments are lost.";
      } else if (p < 0) {
        phrase += -p + (p === -1 ? " increment comes back." : " increments come back.");
      }
      auteurs.set(v, e);
      x.tient = false; x.copie = v; x.fois++; // what it stored
      compteur = v; ecritures++; perdus += p;
    }
    const tenu = w.some((y) => y.tient);
    const ecrivains = w.map((y) => {
      let etat;
      if (y.tient) etat = "holding its copy " + y.copie + " in its pause";
      else if (y.fois >= TOURS) etat = "done";
      else if (verrou && (tenu || !y.vu)) etat = "waiting for the lock";
      else if (!y.vu) etat = "not started";
      else etat = "stored " + y.copie + ", pausing no more";
      return [etat, y.copie === null ? "" : String(y.copie)];
    });
    return {micro, e, store, perte: p, deduit: how === 1, phrase, compteur, ideal: depart + ecritures, perdus, ecrivains};
  });
}

function secondes(micro) {
  return Math.floor(micro / 1e6) + "." + String(micro % 1e6).padStart(6, "0") + " s";
}

function fragment() {
  const z = Z[zone];
  return z[0] + ":" + (etape + 1) + (Z.some((y, i) => i < zone && y[0] === z[0]) ? ":" + z[3] : "");
}

function montrer() {
  const s = etats[etape];
  if (!s) return;
  $("ou").textContent = "step " + (etape + 1) + " of " + etats.length + " \u00b7 " + secondes(s.micro);
  $("compteur").textContent = String(s.compteur);
  $("ideal").textContent = String(s.ideal);
  $("perdus").textContent = String(s.perdus);
  $("phrase").textContent = s.phrase;
  $("phrase").className = s.perte !== 0 ? "perte" : "";
  $("maniere").innerHTML = "";
  if (s.deduit) {
    const m = document.createElement("span");
    m.textContent = "inferred: too quick to be seen, rebuilt from the counts";
    $("maniere").appendChild(m);
  }
  s.ecrivains.forEach(([etat, copie], k) => {
    const tr = $("w" + (k + 1));
    tr.querySelector(".etat").textContent = etat;
    tr.querySelector(".copie").textContent = copie;
    tr.className = k + 1 === s.e ? "ici" : "";
  });
  const f = "#" + fragment();
  if (location.hash === f) return;
  try { history.replaceState(null, "", f); } catch (err) { location.replace(f); }
}

function choisir(z, e) {
  if (z !== zone || etats.length === 0) {
    zone = z;
    etats = etatsDe(Z[z]);
    const corps = $("lignes");
    corps.textContent = "";
    for (let k = 1; k <= Z[z][2]; k++) {
      const tr = document.createElement("tr");
      tr.id = "w" + k;
      for (const c of ["nom", "etat", "copie"]) {
        const td = document.createElement(c === "nom" ? "th" : "td");
        td.className = c;
        if (c === "nom") td.textContent = "W" + k;
        tr.appendChild(td);
      }
      corps.appendChild(tr);
    }
    const o = $("zone").options[z];
    $("titre").textContent = Z.length > 1 ? "" : o.textContent; // else the menu says it
    $("zone").value = String(z);
  }
  etape = Math.max(0, Math.min(etats.length - 1, e));
  montrer();
}

function suivre() {
  const m = /^#(-?\d+):(\d+)(?::(\d+))?$/.exec(location.hash);
  if (!m) return false;
  const cle = Number(m[1]);
  const z = Z.findIndex((y) => y[0] === cle && (m[3] === undefined || y[3] === Number(m[3])));
  if (z < 0) return false;
  choisir(z, Number(m[2]) - 1);
  return true;
}

function jouer(oui) {
  clearInterval(minuteur);
  minuteur = 0;
  if (oui) minuteur = setInterval(() => {
    if (etape + 1 >= etats.length) jouer(false); else choisir(zone, etape + 1);
  }, LENTEURS[lenteur]);
  $("jouer").textContent = oui ? "Pause" : "Play";
  $("vitesse").textContent = 1000 / LENTEURS[lenteur] + " step/s";
}

function perte(sens) {
  for (let i = etape + sens; i >= 0 && i < etats.length; i += sens)
    if (etats[i].store === 1 && etats[i].perte > 0) return choisir(zone, i);
}

function vitesse(plus) {
  lenteur = Math.max(0, Math.min(LENTEURS.length - 1, lenteur + (plus ? 1 : -1)));
  jouer(minuteur !== 0);
}

const ACTIONS = {
  ArrowRight: () => choisir(zone, etape + 1), ArrowLeft: () => choisir(zone, etape - 1),
  " ": () => jouer(minuteur === 0), n: () => perte(1), p: () => perte(-1),
  Home: () => choisir(zone, 0), End: () => choisir(zone, etats.length - 1),
  "+": () => vitesse(true), "=": () => vitesse(true), "-": () => vitesse(false),
};

document.addEventListener("keydown", (ev) => {
  const a = ACTIONS[ev.key];
  if (!a || ev.ctrlKey || ev.altKey || ev.metaKey) return;
  ev.preventDefault();
  a();
  $("rejeu").scrollIntoView();
});
for (const [id, a] of [["debut", "Home"], ["avant", "ArrowLeft"], ["jouer", " "], ["apres", "ArrowRight"],
                       ["fin", "End"], ["perte-avant", "p"], ["perte-apres", "n"], ["moins", "-"], ["plus", "+"]])
  $(id).addEventListener("click", () => ACTIONS[a]());
$("zone").addEventListener("change", () => choisir(Number($("zone").value), 0));
// A panel of the picture opens its zone's replay.
document.querySelectorAll("#image g.zone").forEach((g, z) => g.addEventListener("click", () => {
  choisir(z, 0);
  $("rejeu").scrollIntoView();
}));
window.addEventListener("hashchange", suivre);
if (suivre()) $("rejeu").scrollIntoView(); else choisir(0, 0);
jouer(false);
)";
