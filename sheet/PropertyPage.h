// A page of a property sheet: its controls are built the first time its tab is shown, values
// move between them and the page's members by UpdateData, and OnApply hands them on.
#pragma once

#include "sheet/DataExchange.h"
#include "sheet/DialogUnits.h"

#include <QWidget>

#include <functional>

class CPropertyPage : public QWidget
{
    Q_OBJECT

public:
    // `nWidth` x `nHeight` dialog units, the page's size in its template.
    CPropertyPage(const QString& caption, int nWidth, int nHeight);

    [[nodiscard]] const QString& Caption() const { return m_strCaption; }
    // The page's window exists: its tab has been shown since the sheet opened.
    [[nodiscard]] bool HasWindow() const { return m_bHasWindow; }
    [[nodiscard]] bool IsModified() const { return m_bModified; }

    // false shows the members in the controls; true takes the controls into the members with
    // validation and returns false when a value was refused (the user has been told).
    bool UpdateData(bool bSaveAndValidate);
    // Marks the page changed (which enables the sheet's Apply) or unchanged.
    void SetModified(bool bChanged = true);

    // Called by the sheet: the page's tab is being shown or left.
    void OnSetActive();
    [[nodiscard]] bool OnKillActive();

    // Applies the page's values; false keeps the sheet open. The default does nothing.
    virtual bool OnApply();
    virtual void OnOK() {}

    // How a refused value is told; a warning box captioned "Pelmora" unless replaced.
    std::function<void(const QByteArray& text)> m_showMessage;

Q_SIGNALS:
    void ModifiedChanged();

protected:
    // Builds the controls and shows the members; the default shows the members.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange& dx);

    [[nodiscard]] const CDialogUnits& Units() const { return m_units; }
    // Places a control at its template box.
    void Place(QWidget* pControl, int x, int y, int cx, int cy) const;

private:
    QString m_strCaption;
    CDialogUnits m_units;
    bool m_bHasWindow = false;
    bool m_bModified = false;
};
