#pragma once
// The three helper compositions the stream manager converts arrays with, each one patch that
// runs a built-in OpenCL kernel over array memory objects:
//   "arrayConvertToFloat"        inputArray, inputElementType → outputArray (32-bit floats)
//   "arrayElementSizeConverter"  inputArray, inputElementSize, outputElementSize, outputCount →
//                                outputArray (floats re-cut to the new shape)
//   "arrayConvertFromFloat"      inputArray, outputElementType → outputArray
// Components convert with OpenCL's saturating conversions (rounding toward zero; NaN gives 0;
// booleans are 0 or 1). Re-cutting keeps component j of element i where both element sizes
// are above 1, and the flat run of components otherwise; what the input lacks is 0.

// Registers the three graphs with the helper-composition loader (once).
void VXRegisterArrayConversionCompositions();
