// The turns of the followed processes, and who they are: each known by
// its pid, the one whose turn it is, those that wait for it in the order
// they became ready, and the new ones held at their first stop while their
// parent is still forking (the quick start).
#include "pistage.h"

#include <sys/wait.h>

tache *file_trouver(pistage *p, pid_t pid)
{
    for (int i = 0; i < p->nb; i++) {
        if (p->taches[i].pid == pid)
            return &p->taches[i];
    }
    if (p->nb == MAX_TACHES)
        return nullptr;
    tache *x = &p->taches[p->nb++];
    *x = tache{};
    x->pid = pid;
    x->zone = -1;
    x->zone_numero = -1;
    x->nr = -1;
    return x;
}

void file_oublier(pistage *p, tache *x)
{
    auto i = static_cast<int>(x - p->taches);
    if (p->tour == i)
        p->tour = -1;
    else if (p->tour > i)
        p->tour--;
    for (int k = i + 1; k < p->nb; k++)
        p->taches[k - 1] = p->taches[k];
    p->nb--;
}

void file_attendre(pistage *p, tache *x)
{
    x->e = X_ATTEND;
    x->arrivee = ++p->arrivees;
}

// The turn ends where the stretch does.
void file_rendre(pistage *p, const tache *x)
{
    if (p->tour >= 0 && &p->taches[p->tour] == x)
        p->tour = -1;
}

// The quick start: the writers a process forks wait at their first stop
// until it does something else, then go one after the other from there.
void file_liberer(pistage *p, pid_t parent)
{
    for (int i = 0; i < p->nb; i++) {
        tache *x = &p->taches[i];
        if (x->e == X_RETENU && x->parent == parent)
            file_attendre(p, x);
    }
}

// Held while its parent is still forking: the parent not known yet (its
// fork event to come), or known and not yet in a call of another kind.
bool file_retenir(const pistage *p, const tache *x)
{
    if (x->libre)
        return false;
    if (x->parent == 0)
        return true;
    for (int i = 0; i < p->nb; i++) {
        if (p->taches[i].pid == x->parent)
            return p->taches[i].forke;
    }
    return false;
}

// The task that became ready first and may go; -1 when none.
int file_suivant(const pistage *p)
{
    int choisi = -1;
    for (int i = 0; i < p->nb; i++) {
        const tache *x = &p->taches[i];
        if (x->e == X_ATTEND && pas_permis(p, x)
            && (choisi < 0 || x->arrivee < p->taches[choisi].arrivee))
            choisi = i;
    }
    return choisi;
}

bool pistage_fini(const pistage *p)
{
    return p->commande_finie && (p->suivi ? p->nb == 0 : !p->enfants);
}

bool pistage_suit(const pistage *p, pid_t pid)
{
    for (int i = 0; p->suivi && i < p->nb; i++) {
        if (p->taches[i].pid == pid)
            return true;
    }
    return false;
}


// As a shell gives it: its exit status, or 128 + the signal that ended it.
void file_fin_commande(pistage *p, int statut)
{
    p->commande_finie = true;
    p->statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
}
