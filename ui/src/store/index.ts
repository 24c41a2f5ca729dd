import { configureStore } from '@reduxjs/toolkit';
import { useDispatch, useSelector } from 'react-redux';
import auth from './authSlice';
import bulkUpload from './bulkUploadSlice';
import locks from './locksSlice';
import print from './printSlice';
import scanner from './scannerSlice';
import settings from './settingsSlice';
import sync from './syncSlice';

export function createStore() {
    return configureStore({
        reducer: { auth, sync, settings, locks, bulkUpload, print, scanner },
    });
}

export type AppStore = ReturnType<typeof createStore>;
export type RootState = ReturnType<AppStore['getState']>;
export type AppDispatch = AppStore['dispatch'];

export const useAppDispatch = useDispatch.withTypes<AppDispatch>();
export const useAppSelector = useSelector.withTypes<RootState>();
