#pragma once

namespace Zavora {

class TDBFieldSchema;

// The German captions of the module's tables and fields (grids and the template menu show
// them, translated by their phrases).
void CaptionTimeRecordingSchemas(TDBFieldSchema& AReg);

} // namespace Zavora
