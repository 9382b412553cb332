// The sign-in view: an e-mailed code or a password, optionally against another server.
import { invoke } from '../event';
import { SERVER_REJECTED, serverProblem } from './decisions';
import { currentAccount, element, ignore, keepAccount, onAccount, rejectionText, savePreferences, show } from './page';
import type { AccountView } from './types';
import { refreshAccount } from './views';

type Method = 'code' | 'password';

let method: Method = 'code';
// A code was e-mailed for the address in the form, so the next submit verifies it.
let codeRequested = false;

const input = (id: string) => element<HTMLInputElement>(id);

function renderSignInForm(): void {
    const password = method === 'password';
    show(element('field-password'), password);
    input('sign-in-password').required = password;
    show(element('field-code'), !password && codeRequested);
    element('sign-in-submit').textContent = !password && !codeRequested ? 'Send me a code' : 'Sign in';
    for (const tab of document.querySelectorAll<HTMLElement>('#sign-in-tabs [role="tab"]')) {
        const active = tab.dataset.method === method;
        tab.classList.toggle('active', active);
        tab.setAttribute('aria-selected', String(active));
    }
}

function showSignInError(text: string | null): void {
    const box = element('sign-in-error');
    box.textContent = text ?? '';
    show(box, text !== null);
}

export function forgetCodeRequest(): void {
    codeRequested = false;
    renderSignInForm();
}

// The password and the code never outlive the sign-in they were typed for.
function clearSecrets(): void {
    input('sign-in-password').value = '';
    input('sign-in-code').value = '';
}

async function submit(): Promise<void> {
    showSignInError(null);
    const button = element<HTMLButtonElement>('sign-in-submit');
    button.disabled = true;
    try {
        const server = input('sign-in-server').value.trim();
        if (server !== '' && server !== currentAccount()?.base_url) {
            const problem = serverProblem(server);
            if (problem !== null) {
                throw problem;
            }
            await savePreferences({ base_url: server });
        }
        const email = input('sign-in-email').value.trim();
        let signedIn: AccountView;
        if (method === 'password') {
            signedIn = await invoke<AccountView>('sign_in', { email, password: input('sign-in-password').value });
        } else if (codeRequested) {
            signedIn = await invoke<AccountView>('verify_code', { email, code: input('sign-in-code').value.trim() });
        } else {
            await invoke('request_code', { email });
            codeRequested = true;
            renderSignInForm();
            input('sign-in-code').focus();
            return;
        }
        keepAccount(signedIn);
        clearSecrets();
        await refreshAccount();
        await invoke('hide_main');
        ignore(invoke('open_webapp'));
    } catch (rejection) {
        showSignInError(rejectionText(rejection));
    } finally {
        button.disabled = false;
    }
}

export function wireSignIn(): void {
    // Leaving a signed-in account behind forgets what was typed to sign in with, so the next person at
    // the window finds no password filled in and starts from "Send me a code".
    onAccount((account, previous) => {
        if (previous?.signed_in && !account.signed_in) {
            clearSecrets();
            forgetCodeRequest();
        }
    });
    for (const tab of document.querySelectorAll<HTMLElement>('#sign-in-tabs [role="tab"]')) {
        tab.addEventListener('click', () => {
            method = tab.dataset.method === 'password' ? 'password' : 'code';
            codeRequested = false;
            showSignInError(null);
            renderSignInForm();
        });
    }
    element('sign-in-server-toggle').addEventListener('click', () => {
        const field = element('field-server');
        show(field, field.hidden);
        if (!field.hidden) {
            input('sign-in-server').value = currentAccount()?.base_url ?? '';
        }
    });
    // The browser checks a filled server field before the submit. With the field closed that check fails
    // out of sight and "Sign in" would seem to do nothing, so the field is opened with the reason.
    input('sign-in-server').addEventListener('invalid', (event) => {
        event.preventDefault();
        show(element('field-server'), true);
        showSignInError(SERVER_REJECTED);
        input('sign-in-server').focus();
    });
    element<HTMLFormElement>('form-sign-in').addEventListener('submit', (event) => {
        event.preventDefault();
        void submit();
    });
}
