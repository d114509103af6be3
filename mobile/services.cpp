/*
 * Keeps a process-wide table of platform services by identifier, and ties actions to their lists.
 * Adding a service first removes the one under the same identifier, so a lookup has a single
 * candidate. An action is in one list at most.
 */
#include "mobile/services.h"

#include <algorithm>

TPlatformServices &TPlatformServices::Current()
{
    static TPlatformServices services;
    return services;
}

void TPlatformServices::AddPlatformService(const QUuid &id, std::shared_ptr<IInterface> service)
{
    RemovePlatformService(id);
    m_services.emplace_back(id, std::move(service));
}

void TPlatformServices::RemovePlatformService(const QUuid &id)
{
    m_services.erase(std::remove_if(m_services.begin(), m_services.end(),
                                    [&](const auto &entry) { return entry.first == id; }),
                     m_services.end());
}

bool TPlatformServices::SupportsPlatformService(const QUuid &id,
                                                std::shared_ptr<IInterface> &service) const
{
    for (const auto &[key, value] : m_services)
        if (key == id) {
            service = value;
            return true;
        }
    return false;
}

TAction::~TAction()
{
    // Leaves the list, which would otherwise keep a pointer to a destroyed action.
    SetActionList(nullptr);
}

void TAction::SetActionList(TActionList *list)
{
    // Leaving the old list first also means that setting the same list twice does not enter the
    // action twice.
    if (m_list) {
        auto &actions = m_list->Actions;
        actions.erase(std::remove(actions.begin(), actions.end(), this), actions.end());
    }
    m_list = list;
    if (list)
        list->Actions.push_back(this);
}
