// Part of the breach fixture of the include-circle scan: a file below both others.
#pragma once
