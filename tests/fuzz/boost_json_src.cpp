// Boost.JSON's compiled part, for targets built without the main build's libraries.
#include <boost/json/src.hpp>
