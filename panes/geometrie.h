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

// Centred on the top border; never left of the first column.
inline int colonne_titre(int colonnes, const char *titre)
{
    int colonne = colonnes / 2 - static_cast<int>(std::strlen(titre)) / 2;
    return colonne < 0 ? 0 : colonne;
}

#endif
