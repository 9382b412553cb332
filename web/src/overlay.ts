// The dictation bar's page. Until the bar is built it shows the status it is sent.
import { invoke, listen } from './event';
import './overlay.css';

interface StateEvent {
    status: string;
    message?: string;
}

const status = document.getElementById('status') as HTMLElement;

async function loadBar(): Promise<void> {
    try {
        await invoke('bar');
    } catch {
        // The record only feeds the template picker.
    }
}

async function start(): Promise<void> {
    await listen<number>('dictation://level', () => {});
    await listen<StateEvent>('dictation://state', (delivery) => {
        status.textContent = delivery.payload.message ?? delivery.payload.status;
        document.documentElement.dataset.status = delivery.payload.status;
        if (delivery.payload.status === 'preparing' || delivery.payload.status === 'listening') {
            void loadBar();
        }
    });
    await listen<null>('dictation://bar', () => void loadBar());
    await listen<null>('dictation://close-picker', () => {});
    await listen<{ text: string; interim: string }>('dictation://interim', () => {});
    await loadBar();
}

void start();
