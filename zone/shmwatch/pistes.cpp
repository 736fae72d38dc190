// What the followed processes' stretches become: the zones they attach,
// their numbers, their rows (troncons.h), and the state of each writer in
// the words of the lanes.
#include "compteur.h"
#include "pistage.h"

#include <cstdio>
#include <sys/shm.h>

// Turns the stops of followed processes into numbered writers and their rows. pistes_ouvrir
// samples a zone's counter as a task gets the turn, and pistes_fermer samples it again when the
// task enters its next system call, so the difference belongs to that task's stretch. Between the
// two, pistes_sortie notes which call the next stretch begins behind and which zone a shmat
// attached. The same task fields give pistage_etat its words for the lanes.
int pistage_zone(veille *w, int shmid)
{
    for (int i = 0; i < w->nb; i++) {
        if (w->zones[i].shmid == shmid)
            return i;
    }
    struct shmid_ds ds = {};
    if (w->nb == MAX_ZONES || shmctl(shmid, IPC_STAT, &ds) == -1)
        return -1;
    zone_vue *z = &w->zones[w->nb];
    // The slot past the last zone counts only once nb is raised below, so a failed attach leaves
    // it free for the next try.
    if (!zone_brancher(z, ds.shm_perm.__key, shmid))
        return -1;
    z->v = lire_verrou(z);
    w->nb++;
    ligne_depart(w, z);
    w->a_dessiner = true;
    return w->nb - 1;
}

static void numeroter(veille *w, tache *x)
{
    zone_vue *z = &w->zones[x->zone];
    verrou_chercher(z);
    // Numbers start at 1, as 0 means unnumbered, and are not reused: if W1 of two writers ends,
    // pistes drops to 1 but the next is W3.
    x->numero = ++z->numeros;
    // Kept apart from zone, which an exec resets to -1 while the writer keeps its number here.
    x->zone_numero = x->zone;
    x->ecrivain = true;
    z->pistee = true;
    z->pistes++;
    w->suite->ecrivains++;
    w->a_dessiner = true;
    dire(w, true, "%d: writers %d followed (%d so far)", z->cle, z->pistes, z->numeros);
}

// Forked with a zone attached: a writer, numbered in the order of forks.
void pistes_naitre(veille *w, const tache *parent, tache *x)
{
    x->zone = parent->zone;
    if (x->zone >= 0 && x->numero == 0)
        numeroter(w, x);
}

void pistes_finir(veille *w, tache *x)
{
    zone_vue *z = x->zone_numero >= 0 ? &w->zones[x->zone_numero] : nullptr;
    x->zone_numero = -1;
    if (z == nullptr || z->pistes == 0)
        return;
    z->pistes--;
    w->a_dessiner = true;
    dire(w, true, "%d: writers %d followed (%d so far)", z->cle, z->pistes, z->numeros);
}

void pistes_sortie(veille *w, tache *x, long long rval)
{
    x->t.b = bord_sortie(x->nr, rval);
    // Linux returns errors as -1 to -4095: -22 is a failed shmat, while an address outside that
    // range is an attachment.
    bool erreur = rval < 0 && rval >= -4095;
    if (x->nr == SYS_shmat && !erreur) {
        // The shmid was saved at the call's entry, since the exit stop gives only the result.
        int i = pistage_zone(w, static_cast<int>(x->arg0));
        x->zone = i >= 0 ? i : x->zone;
    }
}

static void pistage_dire(veille *w, const pistage *p, zone_vue *z, const evenement_trace *e);

void pistes_ouvrir(veille *w, tache *x)
{
    x->t.avant = x->zone >= 0 ? *w->zones[x->zone].compteur : 0;
}

void pistes_fermer(veille *w, pistage *p, tache *x, long nr)
{
    if (x->zone < 0)
        return;
    zone_vue *z = &w->zones[x->zone];
    evenement_trace lignes[2];
    int n = troncon_lignes(&x->t, nr, *z->compteur, maintenant(w), lignes);
    // Must come before the loop, which copies the number into each row.
    if (n > 0 && x->numero == 0)
        numeroter(w, x); // rounds of its own, not forked for them
    for (int k = 0; k < n; k++) {
        evenement_trace *e = &lignes[k];
        e->cle = z->cle;
        e->genre = zone_verrouillee(z) ? TRACE_VERROU : TRACE_COURSE;
        e->ecrivain = x->numero;
        e->pid = x->pid;
        // The last row decides: after a read the task holds a copy, after a store it does not.
        x->a_lu = e->type == TRACE_LECTURE;
        x->lu = e->type == TRACE_LECTURE ? e->valeur : x->lu;
        evenements_ajouter(w, z, e, 1);
        pistage_dire(w, p, z, e);
    }
    // Only a stretch that made rows uses up the key press; one without rows keeps it and runs on
    // to the next event.
    if (n > 0)
        x->permis = false;
}

static const tache *ecrivain_numero(const veille *w, const zone_vue *z, int numero)
{
    const pistage *p = w->suite;
    // z must point into w->zones itself, as its index comes from its address.
    auto i = static_cast<int>(z - w->zones);
    for (int k = 0; p != nullptr && k < p->nb; k++) {
        if (p->taches[k].numero == numero && p->taches[k].zone_numero == i)
            return &p->taches[k];
    }
    return nullptr;
}

static bool appel_verrou(long nr)
{
#ifdef SYS_semop
    if (nr == SYS_semop)
        return true;
#endif
    return nr == SYS_semtimedop;
}

bool pistage_etat(const veille *w, const zone_vue *z, int numero, pid_t *pid, char *texte,
                  std::size_t taille)
{
    const tache *x = ecrivain_numero(w, z, numero);
    if (x == nullptr)
        return false;
    *pid = x->pid;
    // What the writer will store, not what it read: after reading 5 it shows 6.
    std::int32_t copie = suivant(x->lu);
    // The narrower cases come first: the general X_ATTEND test below would otherwise hide "to
    // store".
    if (x->e == X_APPEL && appel_pause(x->nr) && x->a_lu)
        std::snprintf(texte, taille, "holds %d, pausing", copie);
    else if (x->e == X_APPEL && appel_verrou(x->nr))
        std::snprintf(texte, taille, "waits for the lock");
    else if (x->e == X_ATTEND && x->t.b == B_REVEIL && x->a_lu)
        std::snprintf(texte, taille, "to store %d", copie);
    else if (x->e == X_ATTEND || x->e == X_RETENU || x->e == X_NEUF)
        std::snprintf(texte, taille, x->a_lu ? "holds %d" : "to read", copie);
    else if (x->e == X_ARRETE)
        std::snprintf(texte, taille, "stopped");
    else
        std::snprintf(texte, taille, "running");
    return true;
}

// "W2 read 5", "W1 stored 6 over 5", "W1 stored 6 over 6: W2's increment
// lost", from the row just written.
static void pistage_dire(veille *w, const pistage *p, zone_vue *z, const evenement_trace *e)
{
    if (e->type == TRACE_LECTURE) {
        if (p->pas)
            dire(w, true, "%d: W%d read %d", z->cle, e->ecrivain, e->valeur);
        return;
    }
    // At full speed only stores that wiped something are told; with --step each one is.
    if (!p->pas && e->perdu <= 0)
        return;
    char perte[LIGNE / 2];
    // The last recent row is this store, so evenements_ajouter must already have run.
    voies_perte(z, z->nb_recents - 1, sizeof perte - 1, perte, sizeof perte);
    dire(w, true, "%d: W%d stored %d over %d%s%s", z->cle, e->ecrivain, e->valeur, e->dessous,
         perte[0] != '\0' ? ": " : "", perte);
}
