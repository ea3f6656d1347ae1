# The application's sources: compiled by em++ into the page and by g++ into
# the unit tests and benchmarks. TAVONI_ROOT is the repository root.
file(GLOB TAVONI_APP_SOURCES CONFIGURE_DEPENDS
  ${TAVONI_ROOT}/core/*.cpp
  ${TAVONI_ROOT}/selling/*.cpp
  ${TAVONI_ROOT}/catalogue/*.cpp
  ${TAVONI_ROOT}/accounting/*.cpp
  ${TAVONI_ROOT}/contacts/*.cpp
  ${TAVONI_ROOT}/procurement/*.cpp
  ${TAVONI_ROOT}/hospitality/*.cpp
  ${TAVONI_ROOT}/people/*.cpp
  ${TAVONI_ROOT}/admin/*.cpp)
