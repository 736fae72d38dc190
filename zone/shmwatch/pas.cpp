// --step: every followed writer waits at each of its events for a key.
// Space or Enter lets go the one that became ready first, 1-9 writer W1-W9
// of the zone in the lanes, c lets them all run on. Other processes (the
// program that forks the writers, a shell) are never held.
#include "pistage.h"

#include <curses.h>

bool pas_permis(const pistage *p, const tache *x)
{
    return !p->pas || !x->ecrivain || x->permis;
}

static tache *premier_pret(pistage *p)
{
    tache *choisi = nullptr;
    for (int i = 0; i < p->nb; i++) {
        tache *x = &p->taches[i];
        if (x->e == X_ATTEND && x->ecrivain && !x->permis
            && (choisi == nullptr || x->arrivee < choisi->arrivee))
            choisi = x;
    }
    return choisi;
}

static tache *numero(veille *w, pistage *p, int n)
{
    for (int i = 0; i < p->nb; i++) {
        tache *x = &p->taches[i];
        if (x->numero == n && x->zone_numero == w->choisie)
            return x;
    }
    return nullptr;
}

// Why writer n cannot go now.
static void pas_encore(veille *w, const tache *x, int n)
{
    char etat[64];
    pid_t pid = 0;
    if (x == nullptr)
        dire(w, true, "W%d: no such writer running", n);
    else if (x->e == X_APPEL && appel_pause(x->nr))
        dire(w, true, "W%d cannot go yet: its pause is not over", n);
    else if (x->permis)
        dire(w, true, "W%d is already on its way", n);
    else if (pistage_etat(w, &w->zones[x->zone_numero], n, &pid, etat, sizeof etat))
        dire(w, true, "W%d cannot go now (%s)", n, etat);
}

bool pas_touche(veille *w, pistage *p, int touche)
{
    if (!p->pas || !p->suivi)
        return false;
    tache *x = nullptr;
    if (touche == ' ' || touche == '\n' || touche == '\r' || touche == KEY_ENTER) {
        x = premier_pret(p);
        if (x == nullptr)
            dire(w, true, "no writer is ready: each is in its pause, waiting or running");
    } else if (touche >= '1' && touche <= '9') {
        x = numero(w, p, touche - '0');
        if (x == nullptr || x->e != X_ATTEND || x->permis) {
            pas_encore(w, x, touche - '0');
            x = nullptr;
        }
    } else if (touche == 'c' || touche == 'C') {
        p->pas = false;
        dire(w, true, "on at full speed");
    } else {
        return false;
    }
    if (x != nullptr)
        x->permis = true;
    pistage_avancer(w, p);
    w->a_dessiner = true;
    return true;
}
