#pragma once
// The movie importer for composition data ("vxc"): renders the composition off screen at the
// size and for the duration its export keys give, one frame per movie frame.

// Registers the importer with the movie layer (the rendering layer's registrar calls it).
void VXRegisterCompositionMovieImporter();
