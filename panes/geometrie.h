// Where splitpane's two panes go, as a pure function of the screen size,
// so that the first drawing and every resize agree and a test can check it.
#ifndef GEOMETRIE_H
#define GEOMETRIE_H

#include <cstring>

struct geometrie {
    int moitie;         // rows of each pane; an odd last row is nobody's
    int haut_emission;  // top screen row of the upper pane
    int haut_reception; // top screen row of the lower pane
    bool tient;         // false when an interior would have no cell
};

inline geometrie calcul_geometrie(int lignes, int colonnes)
{
    geometrie g = {};
    g.moitie = lignes / 2;
    g.haut_emission = 0;
    g.haut_reception = g.moitie;
    g.tient = g.moitie - 2 >= 1 && colonnes - 2 >= 1;
    return g;
}

// Centred on the top border, and never over its left corner.
inline int colonne_titre(int colonnes, const char *titre)
{
    int colonne = colonnes / 2 - static_cast<int>(std::strlen(titre)) / 2;
    return colonne < 1 ? 1 : colonne;
}

// How much of the title fits before the right corner.
inline int largeur_titre(int colonnes, const char *titre)
{
    int place = colonnes - 1 - colonne_titre(colonnes, titre);
    int longueur = static_cast<int>(std::strlen(titre));
    if (place < 0)
        return 0;
    return longueur < place ? longueur : place;
}

#endif
