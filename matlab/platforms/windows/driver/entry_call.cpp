/*
 * Calls a module's entry and turns both normal returns and escaped exceptions into one EntryCall
 * record, so a driver can carry on with its next case.
 */
#include "entry_call.h"

#include <exception>

#include "standin_host.h"

EntryCall callEntry(MexEntry entry, int nlhs, std::vector<mxArray*> inputs) {
    EntryCall c;
    // Drops text left over from earlier calls.
    standin::takePrinted();
    try {
        entry(nlhs, c.outputs, static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
    } catch (const standin::MexError& e) {
        c.identifier = e.identifier;
        c.message = e.what();
    } catch (const std::exception& e) {
        c.message = std::string("unexpected exception: ") + e.what();
    } catch (...) {
        c.message = "unexpected exception of unknown type";
    }
    c.printed = standin::takePrinted();
    return c;
}
