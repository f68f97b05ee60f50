// Qt's own texts (the sheet's OK, Cancel and Apply, the file chooser) in the user's language.
#pragma once

class QCoreApplication;

// Installs Qt's translations for the language that Pelmora's catalogues chose, so the two
// never disagree. Japanese, like the C locale, keeps Qt's source texts, as Pelmora keeps its own.
void InstallQtTranslations(QCoreApplication& application);
