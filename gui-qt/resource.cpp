/*
 * Looks up strings by switch; IDS_VERSION yields the TARNIX_VERSION macro's literal.
 */
#include "resource.h"

QString LoadResourceString(int id) {
  switch (id) {
    case IDS_VERSION:
      return QStringLiteral(TARNIX_VERSION);
    default:
      return QString();
  }
}
