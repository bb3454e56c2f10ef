#pragma once
// The former name of plugin/VXPlugInOutputImage.h, installed for hosts and plug-ins that include it.

#include "plugin/VXPlugInOutputImage.h"
