// The functions of shmwatch's parts, file by file, with the records only
// they pass; included at the end of veille.h, whose records they take.
#ifndef PARTIES_H
#define PARTIES_H

#include "veille.h"
#include "trace.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// the clock and the lines (sortie.cpp)
long long horloge();
// The watch's own time, in trace microseconds.
long long maintenant(const veille *w);
void publier(veille *w, long long micro, const char *texte, bool journal);
void avertir(veille *w, const char *ligne);
void liberer(veille *w, bool tout);
__attribute__((format(printf, 3, 4))) void dire(veille *w, bool journal, const char *format, ...);
int horodater(const veille *w, char *ligne, std::size_t taille);

// the counter's samples (echantillon.cpp)
void echantillonner(veille *w);

// the writers (ecrivains.cpp)
void recenser(veille *w, long long t);

// the end of a zone (fin.cpp)
bool attaches_changees(veille *w);
bool zone_finie(const veille *w, const zone_vue *z);
bool zone_a_recenser(const veille *w, const zone_vue *z);

// the lines at the start (depart.cpp)
void ligne_depart(veille *w, const zone_vue *z);
bool zone_brancher(zone_vue *z, key_t cle, int shmid);
void deja_partis(veille *w);

// the outer look at a writer (sonde.cpp), what it makes of it (regards.cpp),
// its rounds (tours.cpp). What one look saw, read by the outer look: the
// rules take it in as it is and read nothing else.
struct regard {
    long long t;
    std::int32_t compteur; // the counter then
    long long passages;    // times scheduled; -1 when gone
    etat_tour etat;
    bool reprise; // in a call the kernel will restart: stopped, or a pause resumed
    // Its count of pauses (voluntary switches), read when it was scheduled
    // since the look before (or is first seen, or that count is not known
    // yet); -1 when not read.
    long long pauses;
    // The other writers' times scheduled, by their place in the zone,
    // read in the same look once it was scheduled or fell asleep since:
    // -1 where not read (the rules then take nobody for asleep).
    int nb_autres;
    long long autres[MAX_SUIVIS];
};
void tours_ajouter(suivi *s);
void tours_fermer(suivi *s);
void tours_sonder(veille *w, zone_vue *z, suivi *s, long long t);
void tours_prendre(veille *w, zone_vue *z, suivi *s, const regard *r);
// Gone, or its last store made: its files close after that look.
inline bool tours_fini(const suivi *s, const regard *r)
{
    return r->etat == T_PARTI || s->ecrits == NB_TOURS;
}
void tours_numeroter(zone_vue *z, const suivi *s);
// shared by the rules (regards.cpp) and the first look (decouverte.cpp)
long long tours_pauses(const zone_vue *z, const suivi *s, const regard *r);
void tours_caler(const zone_vue *z, suivi *s, const regard *r, long long v);
void tours_decouvrir(veille *w, zone_vue *z, suivi *s, const regard *r);
// the rows that the looks make (tours.cpp), for regards.cpp
void tours_lire(veille *w, zone_vue *z, suivi *s, long long t, std::int32_t valeur, trace_maniere m);
void tours_stocker(veille *w, zone_vue *z, suivi *s, long long t, trace_maniere m);
void tours_dater(veille *w, zone_vue *z, const suivi *s, long long ts);
std::int32_t tours_valeur_lue(const zone_vue *z, const suivi *s, std::int32_t compteur);

// what a store seen tells of a writer's values (valeurs.cpp)
void tours_recaler(zone_vue *z, suivi *s, const regard *r);
void tours_verifier(veille *w, zone_vue *z, suivi *s, const regard *r, long long lecture);

// the pace of the looks at them (rythme.cpp)
bool tours_suivre(veille *w, long long t);
bool tours_immobile(const zone_vue *z, const suivi *s, long long t);
long long tours_prochain(const veille *w, long long t);

// the rows, followed or looked at (evenements.cpp; the looks' bursts,
// rafale.cpp): the one place they are added, amended (a burst replayed:
// with fin, at the zone's end; c the counter and t the time, read by the
// caller) and written
bool evenements_ajouter(veille *w, zone_vue *z, const evenement_trace *e, int n);
void evenements_regler(veille *w, zone_vue *z, bool fin, std::int32_t c, long long t);
void evenements_vider(veille *w, zone_vue *z, std::int32_t c);
// what the looks learn later amends the rows held (evenements.cpp)
bool evenements_decaler(zone_vue *z, int ecrivain, long long depuis, std::int32_t d, bool tout);
bool evenements_oter_tour(zone_vue *z, int ecrivain, std::int32_t c, long long depuis);
bool evenements_dater(zone_vue *z, int ecrivain, long long avant, long long fin, long long pas);
// within the module: a row into the burst, a row out, a full burst out
bool evenements_loger(zone_vue *z, const evenement_trace *e, int n);
void evenements_sortir(veille *w, zone_vue *z, const evenement_trace *e);
void rafale_pleine(veille *w, zone_vue *z);

// the looks' notebook, a bench hook (carnet.cpp)
void carnet_ouvrir(veille *w);
void carnet_recensement(veille *w, const zone_vue *z, long long t);
void carnet_regard(veille *w, const zone_vue *z, const suivi *s, const regard *r);
void carnet_reglage(veille *w, const zone_vue *z, char quoi, std::int32_t c, long long t);

// the trace file (trace_fichier.cpp)
void trace_entete(veille *w);
void trace_ligne(veille *w, const evenement_trace *e);

// the keys and the signals (signaux.cpp)
int statut_fin(const veille *w);
int clavier(veille *w);
int signal_lu(veille *w, int fd);
int signaux_ouvrir();

// the lock (verrou.cpp)
verrou lire_verrou(zone_vue *z);
void verrou_chercher(zone_vue *z);
void texte_verrou(const verrou *v, char *texte, std::size_t taille);
void surveiller_verrous(veille *w);

#endif
