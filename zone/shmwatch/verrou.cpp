// The lock: the set under KEY + 1, read through GETVAL, GETPID and GETNCNT,
// and a holder that ended while others wait for it.
#include "proc.h"
#include "veille.h"

#include <cerrno>
#include <cstdio>
#include <sys/sem.h>

// One text per state, for the timeline and the table alike.
void texte_verrou(const verrou *v, char *texte, std::size_t taille)
{
    switch (v->e) {
    case V_AUCUN:
        std::snprintf(texte, taille, "no lock");
        break;
    case V_ILLISIBLE:
        std::snprintf(texte, taille, "a set it cannot read");
        break;
    case V_LIBRE:
        std::snprintf(texte, taille, "lock free");
        break;
    case V_TENU:
        // The kernel names no process of another PID namespace.
        if (v->detenteur > 0)
            std::snprintf(texte, taille, "lock held by %d", v->detenteur);
        else
            std::snprintf(texte, taille, "lock held by unseen"); // fits the table
        break;
    case V_MORT:
        std::snprintf(texte, taille, "dead holder %d", v->detenteur);
        break;
    }
}

verrou lire_verrou(zone_vue *z)
{
    verrou v = {V_AUCUN, 0, 0, false};
    // The key after the largest is the private key, which finds nothing.
    if (z->semid < 0 && z->cle_sem != IPC_PRIVATE)
        z->semid = semget(z->cle_sem, 0, 0);
    if (z->semid < 0)
        return v;
    // A free lock has nobody waiting for long, and no holder.
    int valeur = semctl(z->semid, 0, GETVAL);
    int pid = valeur == 0 ? semctl(z->semid, 0, GETPID) : 0;
    int attente = valeur == 0 ? semctl(z->semid, 0, GETNCNT) : 0;
    if (valeur == -1 || pid == -1 || attente == -1) {
        // Found, but this user may not read it; or removed, and one may
        // come back under the key.
        bool refuse = errno == EACCES;
        z->semid = -1;
        return {refuse ? V_ILLISIBLE : V_AUCUN, 0, 0, false};
    }
    return {valeur > 0 ? V_LIBRE : V_TENU, static_cast<pid_t>(pid), attente, false};
}

static bool meme_verrou(const verrou *a, const verrou *b)
{
    return a->e == b->e && a->detenteur == b->detenteur && a->attente == b->attente;
}

// The dead-holder notice, kept to be told again once the screen is gone.
static void alerter(veille *w, zone_vue *z)
{
    w->bloque = true;
    int n = horodater(w, z->alerte, sizeof z->alerte);
    std::snprintf(z->alerte + n, sizeof z->alerte - static_cast<std::size_t>(n),
                  "%d: lock held by %d, which is %s: %d waiting writer%s will wait forever; "
                  "free them with: ipcrm -S %d",
                  z->cle, z->v.detenteur, z->v.zombie ? "a zombie" : "gone", z->v.attente,
                  z->v.attente == 1 ? "" : "s", z->cle_sem);
    avertir(w, z->alerte);
}

// A holder that has ended leaves the value at 0 for good: the writers
// waiting will wait forever. Seen twice in a row, a tenth of a second
// apart, so that the three separate reads cannot make it up. A holder
// this user may not see is alive as far as it knows.
void surveiller_verrous(veille *w)
{
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        verrou v = lire_verrou(z);
        char etat = v.e == V_TENU && v.attente > 0 ? proc_etat(v.detenteur) : '?';
        bool mort = etat == 0 || etat == 'Z';
        if (mort && z->mort == v.detenteur) {
            v.e = V_MORT;
            v.zombie = etat == 'Z';
        }
        z->mort = mort ? v.detenteur : 0;
        if (meme_verrou(&v, &z->v))
            continue;
        char texte[64];
        texte_verrou(&v, texte, sizeof texte);
        bool apparu = (v.e == V_AUCUN) != (z->v.e == V_AUCUN);
        z->v = v;
        w->a_dessiner = true;
        if (v.e == V_MORT) {
            alerter(w, z);
            continue;
        }
        if (v.attente > 0)
            dire(w, apparu, "%d: %s, %d waiting", z->cle, texte, v.attente);
        else
            dire(w, apparu, "%d: %s", z->cle, texte);
    }
}

// Whether a set is under KEY + 1, asked once a writer is found: the lock
// is looked at ten times a second, and a writer may come first.
void verrou_chercher(zone_vue *z)
{
    if (!z->verrouille && z->cle_sem != IPC_PRIVATE)
        z->verrouille = semget(z->cle_sem, 0, 0) >= 0 || errno == EACCES;
}
